/*
 * Applies numbered migrations to one database on a connection of its own. applyMigrations sorts
 * them, rejects duplicate numbers, takes a server-side named lock, turns off autocommit and reads
 * the versions already in schema_migrations. It then runs each unrecorded migration statement by
 * statement through run, adds its record row and commits. On any Error it rolls back and rethrows
 * with the migration's name. The helpers reach the server only through Connection::handle and
 * Connection::fail, so a lost connection is dropped before its Error travels up.
 */
#include "data/Migrations.h"

#include <mysql.h>

#include <algorithm>
#include <set>

namespace data {

namespace {

// Runs one statement and reads away any rows it gives.
void run(Connection& connection, const std::string& sql) {
  MYSQL* handle = connection.handle();
  // fail throws, and first drops the handle when the code means the connection was lost.
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
    connection.fail(mysql_errno(handle), mysql_error(handle));
  // A statement with no result set gives null with errno 0; only a nonzero errno means reading
  // failed. Rows are read away so the connection is ready for the next statement.
  if (MYSQL_RES* result = mysql_store_result(handle)) mysql_free_result(result);
  else if (mysql_errno(handle) != 0) connection.fail(mysql_errno(handle), mysql_error(handle));
}

// The first column of each row of a select.
std::vector<std::string> column(Connection& connection, const std::string& sql) {
  MYSQL* handle = connection.handle();
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
    connection.fail(mysql_errno(handle), mysql_error(handle));
  // A select always gives a result set, so null here means the rows could not be read.
  MYSQL_RES* result = mysql_store_result(handle);
  if (!result) connection.fail(mysql_errno(handle), mysql_error(handle));
  std::vector<std::string> values;
  while (MYSQL_ROW row = mysql_fetch_row(result)) values.emplace_back(row[0] ? row[0] : "");
  mysql_free_result(result);
  return values;
}

std::string quoted(Connection& connection, const std::string& text) {
  // The escaper may write up to two bytes per input byte plus a terminator, so a 5-byte name gets
  // an 11-byte buffer. Cutting to the returned length drops the unused tail.
  std::string out(text.size() * 2 + 1, '\0');
  out.resize(mysql_real_escape_string(connection.handle(), out.data(), text.data(), text.size()));
  return "'" + out + "'";
}

bool blank(const std::string& text) {
  // Every byte at or below a space counts as blank, control characters included, and an empty text
  // is blank.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

// Holds the named lock while it lives.
class NamedLock {
public:
  NamedLock(Connection& connection, int seconds) : connection_(connection) {
    // GET_LOCK answers 1 when the lock is taken, 0 when the time-out runs out, and NULL on error.
    // The name includes DATABASE(), so servers upgrading different databases do not wait for each
    // other.
    const auto got = column(connection, "SELECT GET_LOCK(CONCAT('quorvel-migrations-', DATABASE()), " +
                                            std::to_string(seconds) + ")");
    if (got.empty() || got[0] != "1")
      throw Error("The database is being upgraded by another server: its migrations lock was not free within " +
                  std::to_string(seconds) + " seconds");
  }
  ~NamedLock() {
    try {
      run(connection_, "DO RELEASE_LOCK(CONCAT('quorvel-migrations-', DATABASE()))");
    } catch (const Error&) {
      // The lock goes with the connection anyway.
    }
  }

private:
  Connection& connection_;
};

}  // namespace

Migration migrationOf(const std::string& fileName, const std::string& text) {
  std::string name = fileName.ends_with(".sql") ? fileName.substr(0, fileName.size() - 4) : fileName;
  const std::size_t digits = name.find_first_not_of("0123456789");
  // The name needs 1 to 6 leading digits followed by a dash. "0001-ticker" gives digits 4 and
  // number 1. "ticker" (0 digits), "000123" (npos) and seven digits all throw.
  if (digits == 0 || digits == std::string::npos || digits > 6 || name[digits] != '-')
    throw Error("Migration \"" + fileName + "\" is not named as a number and a dash (0001-name.sql)");
  return {std::stoi(name.substr(0, digits)), name, text};
}

std::vector<std::string> statementsOf(const std::string& text) {
  std::vector<std::string> statements;
  std::string current;
  char quote = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    // A line that opens inside a quoted value belongs to that value, so it is kept even when it is
    // blank or starts with "--".
    if (quote == 0 && (first == std::string::npos || line.compare(first, 2, "--") == 0)) continue;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote) {
        // A backslash inside quotes skips the next character, so 'it\'s' stays open until its last
        // quote. A doubled quote closes and reopens, which changes nothing.
        if (c == '\\') ++i;
        else if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"' || c == '`') {
        quote = c;
      }
    }
    current += line;
    current += '\n';
    const std::size_t last = line.find_last_not_of(" \t");
    // Only a ";" that is the last non-blank character of a line ends a statement. "a; b;" on one
    // line stays one statement.
    if (quote == 0 && last != std::string::npos && line[last] == ';') {
      if (!blank(current)) statements.push_back(current);
      current.clear();
    }
  }
  // Text after the last ";" still becomes a statement.
  if (!blank(current)) statements.push_back(current);
  return statements;
}

std::vector<std::string> applyMigrations(const ConnectionSettings& settings, std::vector<Migration> migrations,
                                         int lockSeconds) {
  std::sort(migrations.begin(), migrations.end(),
            [](const Migration& a, const Migration& b) { return a.number < b.number; });
  for (std::size_t i = 1; i < migrations.size(); ++i)
    if (migrations[i].number == migrations[i - 1].number)
      throw Error("Migrations \"" + migrations[i - 1].name + "\" and \"" + migrations[i].name +
                  "\" have the same number");

  Connection connection(settings);
  // Declared after the connection, the lock is destroyed first, so RELEASE_LOCK goes over a
  // connection that is still open.
  NamedLock lock(connection, lockSeconds);
  // Every statement runs in a transaction that only commit (or a change of structure) ends,
  // so the rows a migration writes after its last change of structure go with its record.
  run(connection, "SET autocommit = 0");
  run(connection,
      "CREATE TABLE IF NOT EXISTS schema_migrations (version INT NOT NULL, name VARCHAR(190) NOT NULL, "
      "applied_at DATETIME NOT NULL, PRIMARY KEY (version)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
      "COLLATE=utf8mb4_unicode_ci");
  std::set<int> applied;
  // The versions are read only once the lock is held, so migrations a second server applied while
  // this one waited are skipped.
  for (const std::string& version : column(connection, "SELECT version FROM schema_migrations"))
    applied.insert(std::stoi(version));

  std::vector<std::string> done;
  for (const Migration& migration : migrations) {
    if (applied.count(migration.number)) continue;
    const std::vector<std::string> statements = statementsOf(migration.sql);
    try {
      for (std::size_t i = 0; i < statements.size(); ++i) {
        try {
          run(connection, statements[i]);
        } catch (const Error& failed) {
          // Statements are numbered from 1, and the server's code is kept.
          throw Error("statement " + std::to_string(i + 1) + ": " + failed.what(), failed.code());
        }
      }
      // The record goes into the same transaction as the rows written after the last change of
      // structure, so COMMIT keeps both or neither.
      run(connection, "INSERT INTO schema_migrations (version, name, applied_at) VALUES (" +
                          std::to_string(migration.number) + ", " + quoted(connection, migration.name) + ", NOW())");
      run(connection, "COMMIT");
    } catch (const Error& failed) {
      try {
        run(connection, "ROLLBACK");
      } catch (const Error&) {
        // A lost connection has rolled back already.
      }
      throw Error("Migration " + migration.name + " failed, " + failed.what() +
                      "; nothing of it was recorded, and the database was left as the statements before it made it",
                  failed.code());
    }
    // The names are in ascending order of number.
    done.push_back(migration.name);
  }
  return done;
}

}  // namespace data
