#pragma once
// A content database of its own for one test: created on the server named by the
// environment (QUORVEL_DB_HOST, QUORVEL_DB_PORT, QUORVEL_DB_USER, QUORVEL_DB_PASSWORD)
// under a name no other test uses, loaded from db/schema.sql and db/demo.sql, and
// dropped again when the object goes. The account must be one that may make databases,
// which the site's own account may not: ./test signs the tests in as the administrator.

#include <memory>
#include <optional>
#include <string>

#include "data/Connection.h"

class TestDatabase {
public:
  enum class Contents { Demo, SchemaOnly };

  explicit TestDatabase(Contents contents = Contents::Demo);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }

  // The environment's settings, pointed at this database.
  data::ConnectionSettings settings() const;

  // Sets QUORVEL_DB_NAME to this database for code that reads its settings from the
  // environment; the earlier value comes back when the object goes.
  void setEnvironment();

  // Runs one or more statements (separated by ";") in this database, for fixtures.
  void exec(const std::string& sql);

  // The first column of the first row of a select, or nothing when it returns no row
  // or NULL.
  std::optional<std::string> scalar(const std::string& sql);

  // The repository's own folder, e.g. to find db/ or files/.
  static std::string sourceDir() { return QUORVEL_SOURCE_DIR; }

private:
  void run(const std::string& sql);

  std::string name_;
  data::ConnectionSettings settings_;
  std::unique_ptr<data::Connection> admin_;
  bool environmentSet_ = false;
  std::optional<std::string> previousName_;
};
