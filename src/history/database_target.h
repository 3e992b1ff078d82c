// Where the results history lives: an SQLite file, or a PostgreSQL database named by a URL
// (postgresql://user[:password]@host[:port]/dbname, or ?host=/socket/dir for a Unix socket).
// The one text an operator writes in --results-db or [Option] ResultsDb.
#pragma once

#include <string>

#include "base/result.h"

namespace mirk3 {

struct DatabaseTarget {
  enum class Kind { Sqlite, Postgres };
  Kind kind = Kind::Sqlite;
  std::string path;  // the SQLite file
  // PostgreSQL: an empty host means the server's default Unix socket.
  std::string user, password, host, dbname;
  int port = 0;  // 0: the server's default

  bool IsPostgres() const { return kind == Kind::Postgres; }
  // For messages: the file, or the URL without its password.
  std::string Describe() const;
};

// Reads a file name or a postgresql:// (or postgres://) URL; fails, with why, for nothing
// named, a URL without a database name, with a bad port, or of another scheme.
Result<DatabaseTarget> ParseDatabaseTarget(const std::string& text);

}  // namespace mirk3
