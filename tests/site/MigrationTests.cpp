// The content database's numbered migrations on the real MariaDB: a database made by the
// site before them is brought up to a new one's structure with its rows intact, each
// migration runs once, a failing one leaves no record, and two servers starting together
// apply them once.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "data/Migrations.h"
#include "server/ServerModule.h"
#include "tests/support/TestDatabase.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The demo site's rows as the site stored them before its migrations: db/demo.sql up to the
// rows that only the migrated structure holds.
std::string demoRowsBeforeMigrations() {
  const std::string demo = readFile(TestDatabase::sourceDir() + "/db/demo.sql");
  const std::size_t cut = demo.find("-- The breaking-news line and the ticker's items.");
  EXPECT_NE(cut, std::string::npos);
  return demo.substr(0, cut);
}

// Turns a database made from db/schema.sql into one made by the site before its migrations.
void makeOldDatabase(TestDatabase& db) {
  db.exec("DROP TABLE setup, theme, menu, story, author, storytypes, ticker, account, audit, signin_token, "
          "schema_migrations, content_version");
  db.exec(readFile(TestDatabase::sourceDir() + "/tests/site/fixtures/schema-before-migrations.sql"));
  db.exec(demoRowsBeforeMigrations());
}

// The structure of a database: every column with its type, default and place, every index.
std::string structureOf(TestDatabase& db) {
  return db.scalar("SELECT GROUP_CONCAT(CONCAT_WS(' ', table_name, ordinal_position, column_name, column_type, "
                   "is_nullable, IFNULL(column_default, '-'), collation_name) ORDER BY table_name, ordinal_position "
                   "SEPARATOR '\\n') FROM information_schema.columns WHERE table_schema = DATABASE()")
             .value_or("") +
         "\n" +
         db.scalar("SELECT GROUP_CONCAT(CONCAT_WS(' ', table_name, index_name, seq_in_index, column_name, non_unique) "
                   "ORDER BY table_name, index_name, seq_in_index SEPARATOR '\\n') FROM information_schema.statistics "
                   "WHERE table_schema = DATABASE()")
             .value_or("") +
         "\n" +
         db.scalar("SELECT GROUP_CONCAT(CONCAT_WS(' ', trigger_name, event_manipulation, event_object_table, "
                   "action_timing, action_statement) ORDER BY trigger_name SEPARATOR '\\n') "
                   "FROM information_schema.triggers WHERE trigger_schema = DATABASE()")
             .value_or("");
}

// What the rows of the tables that existed before the migrations hold, column by column.
std::string oldRowsOf(TestDatabase& db) {
  std::string rows;
  const char* selects[] = {
      "SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', setup_id, sitename, slogan, baseurl, theme_id, imgFolder) "
      "ORDER BY setup_id)) FROM setup",
      "SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', theme_id, title, imgLogo80url, menubgcol, menuFont, "
      "showslogan, siteWidth, headerBgCol) ORDER BY theme_id)) FROM theme",
      "SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', menu_id, title, menuindex, menutype_id) ORDER BY menu_id)) "
      "FROM menu",
      "SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', story_id, type_id, storyindex, active, created, updated, "
      "author_id, title, shorttext, text, tags, frontimg_url, origimg_url) ORDER BY story_id)) FROM story",
      "SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', author_id, firstname, lastname) ORDER BY author_id)) "
      "FROM author",
      "SELECT COUNT(*), MD5(GROUP_CONCAT(CONCAT_WS('|', type_id, name) ORDER BY type_id)) FROM storytypes",
  };
  for (const char* select : selects) {
    std::string sql = select;
    // Both columns in one text: the count first, so a lost row shows as a number.
    sql.replace(0, 6, "SELECT CONCAT_WS(' ', ");
    sql.insert(sql.find(" FROM "), ")");
    rows += db.scalar(sql).value_or("(none)") + "\n";
  }
  return rows;
}

}  // namespace

TEST(Migrations, AnOlderDatabaseIsUpgradedWithItsRowsIntactToWhatANewOneIs) {
  TestDatabase fresh(TestDatabase::Contents::Demo);
  TestDatabase old(TestDatabase::Contents::Demo);
  makeOldDatabase(old);
  const std::string rowsBefore = oldRowsOf(old);
  ASSERT_NE(rowsBefore.find("\n9 "), std::string::npos) << rowsBefore;  // the demo's menu entries

  const std::vector<std::string> applied = data::applyMigrations(old.settings(), embedded::siteMigrations());
  EXPECT_EQ(applied, (std::vector<std::string>{"0001-breaking-news-and-ticker", "0002-content-version",
                                               "0003-readers-reach-every-story", "0004-accounts-and-audit",
                                               "0005-publishing"}));
  EXPECT_EQ(oldRowsOf(old), rowsBefore);
  EXPECT_EQ(structureOf(old), structureOf(fresh));
  // The site draws as it did: the line and the items it showed are now its content.
  for (const char* select : {"SELECT breakingnews FROM setup",
                             "SELECT GROUP_CONCAT(CONCAT_WS('|', tickerindex, label, value, changepct, headline) "
                             "ORDER BY tickerindex SEPARATOR ';') FROM ticker",
                             "SELECT GROUP_CONCAT(CONCAT_WS('|', version, name) ORDER BY version) FROM schema_migrations"})
    EXPECT_EQ(old.scalar(select), fresh.scalar(select)) << select;

  // Every story is in a section: the first entry of the menu strip that is not Home.
  EXPECT_EQ(old.scalar("SELECT GROUP_CONCAT(DISTINCT m.title) FROM story s JOIN menu m ON m.menu_id = s.section_id"),
            "World");
  EXPECT_EQ(old.scalar("SELECT COUNT(*) FROM story WHERE section_id IS NULL"), "0");

  // Once applied, never again: a second start changes nothing.
  EXPECT_TRUE(data::applyMigrations(old.settings(), embedded::siteMigrations()).empty());
  EXPECT_EQ(old.scalar("SELECT COUNT(*) FROM ticker"), "12");
  // A new database has every migration recorded already.
  EXPECT_TRUE(data::applyMigrations(fresh.settings(), embedded::siteMigrations()).empty());
}

// Reader pages are kept until the content version moves: a table they show that a write can
// change without moving it shows an old page for good. Tables that no reader page shows are
// named here.
TEST(Migrations, EveryWriteToAContentTableMovesTheContentVersion) {
  // Reads are counted every few seconds, and accounts, the audit and kept sign-ins show on no
  // page: none of them may throw the kept pages away.
  const std::string notContent = "'schema_migrations', 'schema_migrations_lock', 'content_version', 'story_reads', "
                                 "'account', 'audit', 'signin_token', 'story_revision', 'site_secret'";
  TestDatabase fresh(TestDatabase::Contents::Demo);
  TestDatabase migrated(TestDatabase::Contents::Demo);
  makeOldDatabase(migrated);
  data::applyMigrations(migrated.settings(), embedded::siteMigrations());
  for (TestDatabase* db : {&fresh, &migrated}) {
    const std::string without = db->scalar(
        "SELECT GROUP_CONCAT(CONCAT(t.table_name, ' ', e.event) ORDER BY t.table_name) "
        "FROM information_schema.tables t CROSS JOIN (SELECT 'INSERT' AS event UNION SELECT 'UPDATE' UNION "
        "SELECT 'DELETE') e WHERE t.table_schema = DATABASE() AND t.table_name NOT IN (" + notContent + ") "
        "AND NOT EXISTS (SELECT 1 FROM information_schema.triggers g WHERE g.trigger_schema = DATABASE() "
        "AND g.event_object_table = t.table_name AND g.event_manipulation = e.event "
        "AND g.action_statement LIKE '%content_version%version + 1%')").value_or("");
    EXPECT_EQ(without, "") << "writes that leave the content version as it is";
  }
  // And the triggers do move it, once per row written.
  auto version = [&] { return std::stoll(fresh.scalar("SELECT version FROM content_version").value_or("0")); };
  const long long before = version();
  fresh.exec("UPDATE setup SET slogan = 'Another'");
  fresh.exec("INSERT INTO ticker (tickerindex, label) VALUES (99, 'X'), (100, 'Y')");
  EXPECT_EQ(version(), before + 1 + 2);
}

TEST(Migrations, OneThatFailsStopsWithItsNameAndLeavesNoRecordNorHalfItsRows) {
  TestDatabase db(TestDatabase::Contents::SchemaOnly);
  const data::Migration first = data::migrationOf("0901-notes.sql",
                                                  "CREATE TABLE IF NOT EXISTS notes (n INT);\n"
                                                  "INSERT INTO notes VALUES (1);\n");
  const std::string failing = "ALTER TABLE notes ADD COLUMN IF NOT EXISTS m INT;\n"
                              "INSERT INTO notes VALUES (2, 0);\n"
                              "INSERT INTO no_such_table VALUES (3);\n";
  try {
    data::applyMigrations(db.settings(), {data::migrationOf("0902-more-notes.sql", failing), first});
    FAIL() << "the failing migration was taken as applied";
  } catch (const data::Error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("0902-more-notes"), std::string::npos) << text;
    EXPECT_NE(text.find("statement 3"), std::string::npos) << text;
    EXPECT_NE(text.find("no_such_table"), std::string::npos) << text;
  }
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(version ORDER BY version) FROM schema_migrations"), "1,2,3,4,5,901");
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(n ORDER BY n) FROM notes"), "1") << "the failed one's rows are gone";

  // Mended, it is applied from its beginning at the next start.
  const std::string mended = failing.substr(0, failing.rfind("INSERT INTO no_such_table"));
  EXPECT_EQ(data::applyMigrations(db.settings(), {first, data::migrationOf("0902-more-notes.sql", mended)}),
            std::vector<std::string>{"0902-more-notes"});
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(n ORDER BY n) FROM notes"), "1,2");
}

TEST(Migrations, TwoServersStartingTogetherApplyThemOnce) {
  // The named lock, and the lock row taken where the server refuses named locks (Galera).
  for (data::MigrationLock kind : {data::MigrationLock::Named, data::MigrationLock::Table}) {
    SCOPED_TRACE(kind == data::MigrationLock::Named ? "named lock" : "lock row");
    TestDatabase db(TestDatabase::Contents::SchemaOnly);
    // The migration takes a while, so the second server comes while the first applies it.
    const std::vector<data::Migration> migrations = {data::migrationOf(
        "0903-slow.sql", "CREATE TABLE IF NOT EXISTS starts (n INT);\nDO SLEEP(0.5);\nINSERT INTO starts VALUES (1);\n")};
    auto run = [&] { return data::applyMigrations(db.settings(), migrations, 60, kind); };
    auto one = std::async(std::launch::async, run);
    auto two = std::async(std::launch::async, run);
    const std::size_t applied = one.get().size() + two.get().size();
    EXPECT_EQ(applied, 1u);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM starts"), "1");
    if (kind == data::MigrationLock::Table) {
      EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM schema_migrations_lock"), "0") << "the lock row is given back";
    }
  }
}

TEST(Migrations, StatementsAreSplitAtLineEndsOutsideQuotes) {
  struct Case {
    const char* text;
    std::vector<std::string> statements;
  } cases[] = {
      {"-- a comment; not a statement\nSELECT 1;\n\nSELECT 2;\n", {"SELECT 1;\n", "SELECT 2;\n"}},
      {"INSERT INTO t VALUES ('a;\n-- kept;\nb');\r\nSELECT 3;", {"INSERT INTO t VALUES ('a;\n-- kept;\nb');\n", "SELECT 3;\n"}},
      {"SELECT 'it''s; here' ; \nSELECT \"x\\\";\";\n", {"SELECT 'it''s; here' ; \n", "SELECT \"x\\\";\";\n"}},
      {"SELECT 1; SELECT 2\nFROM dual;\n", {"SELECT 1; SELECT 2\nFROM dual;\n"}},
      {"-- only a comment\n\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(data::statementsOf(c.text), c.statements) << c.text;
}

TEST(Migrations, NamesBeginWithTheirNumber) {
  EXPECT_EQ(data::migrationOf("0012-x.sql", "").number, 12);
  EXPECT_EQ(data::migrationOf("0012-x.sql", "").name, "0012-x");
  for (const char* name : {"x-0012.sql", "0012.sql", "0012_x.sql", "-x.sql", "1234567-x.sql"})
    EXPECT_THROW(data::migrationOf(name, ""), data::Error) << name;
}
