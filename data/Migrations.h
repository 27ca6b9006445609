#pragma once
// Numbered migrations: the changes that bring a content database made by an older version
// of the site up to the current one. Each is applied once, in the order of its number; the
// database records the applied ones in table schema_migrations.
//
// A migration lists its changes of structure first, written so that they can run again
// (IF NOT EXISTS); its changes of rows follow them and are committed together with its
// record, so a migration that fails leaves no record and no half of its rows, and the next
// start applies it again from the beginning.

#include <string>
#include <vector>

#include "data/Connection.h"

namespace data {

struct Migration {
  int number = 0;    // from the name's leading digits: "0001-ticker" is 1
  std::string name;  // the file name without ".sql"
  std::string sql;   // statements, each ending with ";" at the end of a line
};

// A migration from its file name ("0001-ticker.sql") and text. Raises Error for a name that
// does not begin with digits and a dash.
Migration migrationOf(const std::string& fileName, const std::string& text);

// The statements of a migration text: split at each ";" that ends a line outside quotes;
// comments ("-- ..." lines) and blank statements are left out.
std::vector<std::string> statementsOf(const std::string& text);

// Applies the migrations the database has not recorded, in order of their numbers, on a
// connection of its own. A lock named after the database keeps two servers starting together
// from both applying them (the second waits up to `lockSeconds`, then finds them recorded).
// Returns the names of the migrations it applied. Raises Error naming the migration and its
// statement when one fails; the migrations before it stay applied and recorded.
std::vector<std::string> applyMigrations(const ConnectionSettings& settings,
                                         std::vector<Migration> migrations, int lockSeconds = 60);

}  // namespace data
