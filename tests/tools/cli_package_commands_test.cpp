// The package commands of mirk3-cli over real packages: md5 trailers and meta-data verdicts.
#include "cli/cli_package_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pack/key_pair.h"
#include "pack/md5_package.h"
#include "packages/byte_source.h"
#include "packages/member_digest.h"
#include "packages/tar_walk.h"
#include "support/command_call.h"
#include "support/temp_dir.h"
#include "support/test_packages.h"

namespace mirk3 {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using Outcome = test::CommandOutcome;

std::string Sha256Hex(const std::string& data) {
  return MemberSha256Hex(MemoryByteSource(data), 0, data.size());
}

template <typename Command>
Outcome Call(Command command, const std::vector<std::string>& args) {
  return test::CallCommand(command, args);
}

const std::vector<test::TarEntry> kMembers = {{"boot.img", "boot image"},
                                              {"firmware/system.img", "system image"}};

class CliPackageCommandsTest : public ::testing::Test {
 protected:
  std::string Md5Package(const std::string& name) {
    WriteFile(dir_ / name, test::TestBytes(2048, 9));
    std::string error;
    EXPECT_TRUE(pack::WriteMd5Package(dir_ / name, error)) << error;
    return dir_ / (name + ".md5");
  }
  std::string Signed(const std::string& name, const std::string& model,
                     const std::string& key = test::TestPrivateKey()) {
    test::WriteSignedPackage(dir_ / name, kMembers, model, key);
    return dir_ / name;
  }
  TempDir dir_;
};

TEST_F(CliPackageCommandsTest, Md5PrintsTheWindowsLogLines) {
  const std::string good = Md5Package("AP_good.tar");
  std::string spoiled = ReadFile(Md5Package("CP_bad.tar"));
  spoiled[5] = 'X';
  WriteFile(dir_ / "CP_bad.tar.md5", spoiled);

  const Outcome pass = Call(RunMd5Command, {good});
  EXPECT_EQ(pass.status, 0);
  EXPECT_EQ(pass.out,
            "<OSM> Enter CS for MD5..\n"
            "<OSM> Check MD5.. Do not unplug the cable..\n"
            "<OSM> Please wait..\n"
            "<OSM> Checking MD5 finished Sucessfully..\n"
            "<OSM> Leave CS..\n");
  EXPECT_EQ(pass.err, "");

  const Outcome mixed = Call(RunMd5Command, {dir_ / "CP_bad.tar.md5", good});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out,
            "<OSM> Enter CS for MD5..\n"
            "<OSM> Check MD5.. Do not unplug the cable..\n"
            "<OSM> Please wait..\n"
            "<OSM> MD5 hash value is invalid\n"
            "<OSM> CP_bad.tar.md5 is invalid.\n"
            "<OSM> End...\n" +
                pass.out);
  const std::string trailerDigest = ReadFile(good).substr(2048, 32);
  EXPECT_EQ(mixed.err.rfind("md5 error! Binary is invalid\n" + dir_ / "CP_bad.tar.md5" +
                                ": the digest differs: the trailer says " + trailerDigest +
                                ", the tar part's is ",
                            0),
            0u)
      << mixed.err;

  EXPECT_EQ(Call(RunMd5Command, {}).status, 2);
  EXPECT_EQ(Call(RunMd5Command, {"--fast", good}).status, 2);
  const Outcome help = Call(RunMd5Command, {good, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: mirk3-cli md5"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("<OSM>"), std::string::npos) << "nothing is checked";
}

// Why a trailer fails, told after the window's error: a file without a trailer, one too short
// for its own, a digest that is no hex, and a digest that differs with both digests.
TEST_F(CliPackageCommandsTest, Md5SaysWhyATrailerFails) {
  const std::string good = ReadFile(Md5Package("AP.tar"));
  const std::string digest = good.substr(2048, 32);
  std::string otherDigest = digest;
  otherDigest[0] = otherDigest[0] == '0' ? '1' : '0';
  const std::string tarLine = "  AP.tar\n";
  test::WriteTar(dir_ / "plain.tar", kMembers);  // ends in zero blocks, as tar writes it
  const struct {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"plain.tar.md5", ReadFile(dir_ / "plain.tar"),
       "no MD5 trailer: the file does not end in a checksum line for its name (32 hex digits, 2 "
       "separator bytes, \"plain.tar\", a line end)"},
      {"short.tar.md5", "0123456789",
       "no MD5 trailer: the file is 10 bytes, shorter than the 44 bytes of the trailer its name "
       "calls for"},
      {"AP.tar.md5", good.substr(0, 2048) + "0123456789abcdef0123456789abcdeg" + tarLine,
       "the MD5 trailer's digest text is not 32 hex digits: \"0123456789abcdef0123456789abcdeg\""},
      {"AP.tar.md5", good.substr(0, 2048) + otherDigest + tarLine,
       "the digest differs: the trailer says " + otherDigest + ", the tar part's is " + digest},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "case");
    std::filesystem::create_directory(dir_ / "case");
    const std::string path = dir_ / ("case/" + c.name);
    WriteFile(path, c.bytes);
    const Outcome run = Call(RunMd5Command, {path});
    EXPECT_EQ(run.status, 1) << c.reason;
    EXPECT_NE(run.out.find("<OSM> MD5 hash value is invalid\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "md5 error! Binary is invalid\n" + path + ": " + c.reason + "\n");
  }
}

TEST_F(CliPackageCommandsTest, VerifyChecksPackagesAsOneDownload) {
  const std::string bl = Signed("BL.tar", "SM-X300");
  const std::string ap = Signed("AP.tar", "SM-X300");
  const std::string cp = Signed("CP.tar", "SM-Y999");

  const Outcome pass = Call(RunVerifyCommand, {bl, ap});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_EQ(pass.out,
            bl + ": meta-data verified\n" + ap + ": meta-data verified\nmodel: SM-X300\n");

  const Outcome fail = Call(RunVerifyCommand, {bl, cp, ap});
  EXPECT_EQ(fail.status, 1);
  EXPECT_EQ(fail.out, bl + ": meta-data verified\n" + cp + ": meta-data INVALID\n" + cp +
                          ": the packages' models differ: this one's is \"SM-Y999\", an earlier "
                          "one's \"SM-X300\"\n" +
                          ap + ": not checked (an earlier package failed)\nmodel: SM-X300\n");

  const Outcome none = Call(RunVerifyCommand, {dir_ / "missing.tar"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("model: (none)"), std::string::npos);
}

// Why a package's meta-data is invalid, one package per reason, each made the way it goes
// wrong in the field.
TEST_F(CliPackageCommandsTest, VerifySaysWhyAPackageIsInvalid) {
  const std::string boot = kMembers[0].data;
  const std::string system = kMembers[1].data;
  const std::string spoiledBoot =
      std::string(1, static_cast<char>(boot[0] ^ 0x5A)) + boot.substr(1);
  const auto listed = [](const std::string& count, const std::vector<test::TarEntry>& entries) {
    std::string plain = count + "\nSM-X300\n";
    for (const auto& e : entries) plain += Sha256Hex(e.data) + "  " + e.name + "\n";
    return test::SealedList(plain);
  };
  const struct {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string reason;
  } cases[] = {
      {"plain.tar", [](const std::string& path) { test::WriteTar(path, kMembers); },
       "no content list: no member ending in .mf below 128 KiB in a meta-data/ folder"},
      {"theirs.tar",
       [](const std::string& path) {
         test::WriteSignedPackage(path, kMembers, "SM-X300", pack::GenerateKeyPair().privateText);
       },
       "the content list's signature does not verify with this key"},
      {"spoiled.tar",
       [](const std::string& path) {
         test::WriteSignedPackage(path, kMembers, "SM-X300");
         test::SpoilInPlace(path, TAR_BLOCK_SIZE);  // boot.img's first byte
       },
       "member boot.img's digest differs: the list says " + Sha256Hex(boot) + ", the member's is " +
           Sha256Hex(spoiledBoot)},
      {"count.tar",
       [&](const std::string& path) {
         std::vector<test::TarEntry> members = kMembers;
         members.push_back({"meta-data/fota.mf", listed("3", kMembers)});
         test::WriteTar(path, members);
       },
       "the list's count differs: it says 3 members, but the list names 2"},
      {"unlisted.tar",
       [&](const std::string& path) {
         std::vector<test::TarEntry> members = kMembers;
         members.push_back({"meta-data/fota.mf", listed("1", {kMembers[0]})});
         test::WriteTar(path, members);
       },
       "member firmware/system.img is not in the content list"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ / c.name;
    c.make(path);
    const Outcome run = Call(RunVerifyCommand, {path});
    EXPECT_EQ(run.status, 1) << c.reason;
    EXPECT_EQ(run.out,
              path + ": meta-data INVALID\n" + path + ": " + c.reason + "\nmodel: (none)\n");
  }
  const Outcome missing = Call(RunVerifyCommand, {dir_ / "missing.tar"});
  EXPECT_NE(missing.out.find(dir_ / "missing.tar" + ": cannot read the package: no such file\n"),
            std::string::npos)
      << missing.out;
}

// A PEM public key in the file made from the base64 DER one: the base64 between the PEM lines,
// in lines of 64 characters.
std::string Pem(const std::string& keyText) {
  std::string base64;
  for (const char c : keyText) {
    if (c != '\n' && c != '\r' && c != ' ') base64 += c;
  }
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

TEST_F(CliPackageCommandsTest, VerifyTakesAnotherKeyFile) {
  const pack::KeyPairText pair = pack::GenerateKeyPair();
  WriteFile(dir_ / "their.public", pair.publicText);
  const std::string theirs = Signed("theirs.tar", "THEIRS", pair.privateText);

  EXPECT_EQ(Call(RunVerifyCommand, {theirs}).status, 1);
  const Outcome run = Call(RunVerifyCommand, {"--meta-key", dir_ / "their.public", theirs});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("model: THEIRS"), std::string::npos);

  // The same keys in PEM: the test key's own public half, and theirs.
  const std::string ours = Signed("ours.tar", "OURS");
  WriteFile(dir_ / "test-key.pem", Pem(ReadFile(MIRK3_SOURCE_DIR "/tests/data/test-key.public")));
  WriteFile(dir_ / "their.pem", "a comment before the block\n" + Pem(pair.publicText));
  const struct {
    std::string key;
    std::string package;
    std::string verdict;
  } pems[] = {
      {dir_ / "test-key.pem", ours, ours + ": meta-data verified\n"},
      {dir_ / "test-key.pem", theirs,
       theirs + ": meta-data INVALID\n" + theirs +
           ": the content list's signature does not verify with this key\n"},
      {dir_ / "their.pem", theirs, theirs + ": meta-data verified\n"},
  };
  for (const auto& p : pems) {
    const Outcome pem = Call(RunVerifyCommand, {"--meta-key", p.key, p.package});
    EXPECT_EQ(pem.out.substr(0, pem.out.rfind("model: ")), p.verdict) << p.key << pem.err;
  }

  WriteFile(dir_ / "garbage.public", "this is no key\n");
  WriteFile(dir_ / "private.pem", "-----BEGIN PRIVATE KEY-----\n" + test::TestPrivateKey() +
                                      "-----END PRIVATE KEY-----\n");
  std::string unended = Pem(pair.publicText);
  unended.resize(unended.find("-----END"));
  WriteFile(dir_ / "unended.pem", unended);
  WriteFile(dir_ / "notakey.pem",
            "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--meta-key", dir_ / "missing.public", theirs}, 1, "cannot read meta-data key file"},
      {{"--meta-key", dir_ / "garbage.public", theirs},
       1,
       "meta-data key file " + dir_ / "garbage.public" +
           " does not hold an RSA-2048 public key: it is neither PEM (\"-----BEGIN PUBLIC "
           "KEY-----\") nor the base64 DER of one\n"},
      {{"--meta-key", dir_ / "private.pem", theirs},
       1,
       "it holds a PEM block of the kind \"PRIVATE KEY\", not \"PUBLIC KEY\""},
      {{"--meta-key", dir_ / "unended.pem", theirs},
       1,
       "its PEM block has no line -----END PUBLIC KEY-----\n"},
      {{"--meta-key", dir_ / "notakey.pem", theirs}, 1, "the base64 of its PEM block is not one\n"},
      {{"--meta-key", dir_.Path().string(), theirs}, 1, "cannot read meta-data key file"},
      {{"--meta-key"}, 2, "--meta-key"},
      {{"--meta-key", dir_ / "their.public"}, 2, "usage: mirk3-cli verify"},
      {{}, 2, "usage: mirk3-cli verify"},
      {{"--key", theirs}, 2, "--key"},
  };
  for (const auto& c : cases) {
    const Outcome bad = Call(RunVerifyCommand, c.args);
    EXPECT_EQ(bad.status, c.status) << c.message;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace mirk3
