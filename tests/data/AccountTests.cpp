// The account the server signs in with, as scripts/db.sh makes it: everything in the content
// database, nothing beyond it, and not every connection, so that a flood of sessions still
// leaves the administrator a way in. ./test names it in QUORVEL_TEST_APP_DB_USER and
// QUORVEL_TEST_APP_DB_PASSWORD; the other tests sign in as the administrator.

#include <gtest/gtest.h>
#include <mysqld_error.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/Connection.h"
#include "data/Query.h"

namespace {

// Returns nothing when QUORVEL_TEST_APP_DB_USER is unset or empty, and the fixture then skips
// every test. Host, port and database still come from the usual QUORVEL_DB_* settings.
std::optional<data::ConnectionSettings> applicationAccount() {
  const char* user = std::getenv("QUORVEL_TEST_APP_DB_USER");
  if (!user || !*user) return std::nullopt;
  data::ConnectionSettings settings = data::ConnectionSettings::fromEnvironment();
  settings.user = user;
  const char* password = std::getenv("QUORVEL_TEST_APP_DB_PASSWORD");
  // An unset password falls back to the built-in one; a variable set to the empty text stays
  // empty.
  settings.password = password ? password : data::ConnectionSettings{}.password;
  return settings;
}

// Collects the first column of every row, with NULL read as the empty text.
std::vector<std::string> column(data::Connection& connection, const std::string& sql) {
  data::Query query(connection, "q", {sql});
  query.open();
  std::vector<std::string> values;
  for (std::size_t row = 0; row < query.recordCount(); ++row) values.push_back(query.value(row, 0).value_or(""));
  return values;
}

long long number(data::Connection& connection, const std::string& sql) {
  // at(0) raises when the query returns no row, and stoll raises when the value is not a number.
  return std::stoll(column(connection, sql).at(0));
}

void exec(data::Connection& connection, const std::string& sql) {
  data::Query query(connection, "q", {sql});
  query.execSQL();
}

class ApplicationAccount : public ::testing::Test {
protected:
  void SetUp() override {
    settings = applicationAccount();
    // GTEST_SKIP in SetUp skips the test body. The connection is optional, so it is built only
    // once settings are known.
    if (!settings) GTEST_SKIP() << "QUORVEL_TEST_APP_DB_USER names no account made by scripts/db.sh";
    connection.emplace(*settings);
  }
  std::optional<data::ConnectionSettings> settings;
  std::optional<data::Connection> connection;
};

}  // namespace

TEST_F(ApplicationAccount, ReadsAndWritesTheContentDatabase) {
  const long long stories = number(*connection, "select count(*) from story");
  EXPECT_GT(stories, 0);
  // The insert runs inside a transaction that is rolled back, so the table is left as it was
  // found. The test needs at least one story to start with.
  exec(*connection, "start transaction");
  exec(*connection, "insert into story (title, active) values ('Written by the site', 0)");
  EXPECT_EQ(number(*connection, "select count(*) from story"), stories + 1);
  exec(*connection, "rollback");
  EXPECT_EQ(number(*connection, "select count(*) from story"), stories);
}

TEST_F(ApplicationAccount, IsRefusedWhatOnlyTheAdministratorMayDo) {
  struct Case {
    std::string sql;
    unsigned code;
  };
  // Each statement must fail with exactly this MySQL error code; any other refusal fails the
  // EXPECT below.
  const std::vector<Case> cases{
      {"create database qt_made_by_the_site", ER_DBACCESS_DENIED_ERROR},
      {"select count(*) from mysql.user", ER_TABLEACCESS_DENIED_ERROR},
      {"create user 'qt_made_by_the_site'@'localhost'", ER_SPECIFIC_ACCESS_DENIED_ERROR},
      {"set global max_connections = @@global.max_connections", ER_SPECIFIC_ACCESS_DENIED_ERROR},
  };
  for (const Case& c : cases) {
    try {
      exec(*connection, c.sql);
      // Reaching this line means the statement ran without a data::Error.
      ADD_FAILURE() << c.sql << ": allowed";
    } catch (const data::Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.sql << ": " << e.what();
    }
  }
}

TEST_F(ApplicationAccount, HoldsNoGlobalRightAndLeavesConnectionsToTheAdministrator) {
  const std::string onContent = " ON `" + settings->database + "`.* TO ";
  const std::vector<std::string> grants = column(*connection, "show grants");
  ASSERT_FALSE(grants.empty());
  for (const std::string& grant : grants) {
    // A grant on every database may only be the bare USAGE one. Each other grant must name the
    // content database.
    if (grant.find(" ON *.* ") != std::string::npos) EXPECT_TRUE(grant.starts_with("GRANT USAGE ON *.* ")) << grant;
    else EXPECT_NE(grant.find(onContent), std::string::npos) << grant;
    // No grant may let the account pass its rights on.
    EXPECT_EQ(grant.find("GRANT OPTION"), std::string::npos) << grant;
  }
  // The session's max_user_connections is the account's own limit; 0 would mean none.
  const long long limit = number(*connection, "select @@max_user_connections");
  EXPECT_GT(limit, 0);
  // Staying below the server's global limit leaves connections that this account can never take.
  EXPECT_LT(limit, number(*connection, "select @@global.max_connections"));
}
