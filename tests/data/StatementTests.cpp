// The site's own statements, line for line, against the content database.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

#include "SiteStatements.h"
#include "TestDatabase.h"
#include "data/Query.h"
#include "tests/data/ErrorOf.h"

namespace {

// Each test gets its own TestDatabase and a Connection built from its settings.
class StatementTest : public ::testing::Test {
protected:
  TestDatabase db;
  // Declared after db, so db is constructed first and settings() is read from a ready database.
  data::Connection connection{db.settings()};

  // Walks from first() to eof(), so it leaves the cursor at the end; a second call starts again
  // from the first row. Values come back as strings, so numbers are compared as text.
  std::vector<std::string> column(data::Query& q, const std::string& name) {
    std::vector<std::string> values;
    for (q.first(); !q.eof(); q.next()) values.push_back(q.fieldByName(name).asString());
    return values;
  }

  // Replaces the demo stories by rows of (title, type_id, storyindex, active, author_id).
  void stories(const std::vector<std::tuple<std::string, int, int, int, int>>& rows) {
    // Clears every story so that only the given rows exist. Titles are spliced into the SQL
    // between single quotes, so a title must not contain one; contributor_id is always 1 and
    // story_id is left to the table.
    db.exec("delete from story");
    for (const auto& [title, type, index, active, author] : rows)
      db.exec("insert into story (type_id, storyindex, active, created, author_id, contributor_id, title)"
              " values (" + std::to_string(type) + ", " + std::to_string(index) + ", " +
              std::to_string(active) + ", now(), " + std::to_string(author) + ", 1, '" + title + "')");
  }

  // Binds the ten parameters newStoryQuery and saveStoryQuery share; the insert still needs
  // author_id, contrib_id and account, and the save still needs story_id. The thumbnail and story
  // URLs are empty strings, not NULL.
  void setStoryParameters(data::Query& q, int idx, int active, const std::string& title) {
    q.setInteger("idx", idx);
    q.setInteger("active", active);
    q.setString("title", title);
    q.setString("short", "Short of " + title);
    q.setString("text", "First paragraph.\n\nSecond paragraph.");
    q.setString("tags", "news, test");
    q.setString("fronturl", "/images/new_480x270.jpg");
    q.setString("thumburl", "");
    q.setString("storyurl", "");
    q.setString("origurl", "/images/new.jpg");
  }
};

TEST_F(StatementTest, SetupAndThemeRowsReadByTheModulesColumnNames) {
  data::Query setup(connection, "setupQuery", statements::setupQuery, statements::setupFields);
  setup.open();
  for (const char* name : {"sitename", "baseurl", "slogan", "imgFolder"})
    EXPECT_EQ(setup.fieldByName(name).asString(), *db.scalar(std::string("select ") + name + " from setup"));

  data::Query theme(connection, "themeQuery", statements::themeQuery, statements::themeFields);
  // Binds the theme the setup row points to, so the theme query reads the site's current theme.
  theme.setInteger("theme_id", setup.fieldByName("theme_id").asInteger());
  theme.open();
  ASSERT_EQ(theme.recordCount(), 1u);
  EXPECT_EQ(theme.fieldNames(), statements::themeFields);
  const std::string themeId = setup.fieldByName("theme_id").asString();
  // Several names are spelled in other cases than themeFields declares them, such as imgLogo80URL
  // and headerbgcol, so the test relies on fieldByName matching names whatever their case.
  for (const char* name : {"title", "imgLogo80URL", "imgLogo50URL", "menubgcol", "headerbgcol", "sitebgcol",
                           "sidepanelcol", "toppanelcol", "menulinecol", "menutextcol", "menuhovercol",
                           "menufont", "sloganfont", "siteWidth"})
    EXPECT_EQ(theme.fieldByName(name).asString(),
              db.scalar(std::string("select ") + name + " from theme where theme_id=" + themeId).value_or(""))
        << name;
}

TEST_F(StatementTest, ADeclaredColumnMissingFromItsTableIsNamed) {
  struct Case {
    std::string alter;
    std::string queryName;
    statements::Lines lines;
    statements::Lines fields;
    std::string message;
  };
  const std::vector<Case> cases{
      {"alter table setup drop column sitename", "setupQuery", statements::setupQuery, statements::setupFields,
       "setupQuery: Field 'sitename' not found"},
      {"alter table theme drop column siteWidth", "themeQuery", statements::themeQuery, statements::themeFields,
       "themeQuery: Field 'siteWidth' not found"},
      {"alter table story drop column origimg_url", "storyQuery", statements::storyQuery,
       statements::storyFields(), "storyQuery: Field 'origimg_url' not found"},
  };
  // The cases share one database, so the alters accumulate; each drops a column from a different
  // table, so no case disturbs another.
  for (const auto& c : cases) {
    db.exec(c.alter);
    data::Query q(connection, c.queryName, c.lines, c.fields);
    // themeQuery is the only one of the three with a parameter to bind.
    if (c.queryName == "themeQuery") q.setInteger("theme_id", 1);
    EXPECT_EQ(errorOf([&] { q.open(); }), c.message);
    // A failed open must leave the query closed.
    EXPECT_FALSE(q.isOpen());
  }
}

TEST_F(StatementTest, MenuShowsOnlyTheFrontMenuInIndexOrder) {
  // Footer (type 2) and Hidden (type 3) must be left out, and Hidden shares menuindex 2 with
  // World, so only World may hold that place; sorting the rest gives Home 1, World 2, News 3,
  // Sport 4.
  db.exec("delete from menu; insert into menu (title, menuindex, menutype_id) values"
          " ('Sport', 4, 1), ('Footer', 0, 2), ('Home', 1, 1), ('Hidden', 2, 3), ('World', 2, 1),"
          " ('News', 3, 1)");
  data::Query menu(connection, "menuQuery", statements::menuQuery, statements::menuFields);
  menu.open();
  EXPECT_EQ(column(menu, "title"), (std::vector<std::string>{"Home", "World", "News", "Sport"}));
  EXPECT_EQ(column(menu, "menuindex"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(StatementTest, FeaturedShowsActiveFeaturedStoriesByIndexWhateverTheAuthor) {
  // Inactive (active 0) and Opinion (type 2) are excluded, leaving five rows. No author (author
  // 99) stays because featuredQuery does not join authors. The twins share index 4, so their
  // relative order is compared as a set.
  stories({{"Third", 1, 3, 1, 1},
           {"Inactive", 1, 2, 0, 1},
           {"Opinion", 2, 1, 1, 1},
           {"First", 1, 1, 1, 2},
           {"Twin A", 1, 4, 1, 1},
           {"No author", 1, 5, 1, 99},
           {"Twin B", 1, 4, 1, 3}});
  data::Query featured(connection, "featuredQuery", statements::featuredQuery, statements::featuredFields);
  featured.open();
  const auto titles = column(featured, "title");
  ASSERT_EQ(titles.size(), 5u);
  EXPECT_EQ(titles[0], "First");
  EXPECT_EQ(titles[1], "Third");
  EXPECT_EQ((std::set<std::string>{titles[2], titles[3]}), (std::set<std::string>{"Twin A", "Twin B"}));
  EXPECT_EQ(titles[4], "No author");
  EXPECT_EQ(column(featured, "storyindex"), (std::vector<std::string>{"1", "3", "4", "4", "5"}));
}

TEST_F(StatementTest, StoryListPutsInactiveFirstAndLeavesOutStoriesWithoutAuthorOrType) {
  // No author (author 99) and No type (type 42) are dropped by the joins. The rest sort by
  // (active, storyindex): Inactive 1 (0,1), Inactive 3 (0,3), Active 1 (1,1), Active 2 (1,2),
  // Opinion (1,4).
  stories({{"Active 2", 1, 2, 1, 1},
           {"Inactive 3", 1, 3, 0, 2},
           {"Active 1", 1, 1, 1, 3},
           {"Inactive 1", 1, 1, 0, 1},
           {"No author", 1, 0, 1, 99},
           {"No type", 42, 0, 0, 1},
           {"Opinion", 2, 4, 1, 2}});
  data::Query list(connection, "storyQuery", statements::storyQuery, statements::storyFields());
  list.open();
  EXPECT_EQ(list.fieldNames(), statements::storyFields());
  EXPECT_EQ(column(list, "title"),
            (std::vector<std::string>{"Inactive 1", "Inactive 3", "Active 1", "Active 2", "Opinion"}));
  // The type names are those of the database's storytypes rows for type_id 1 and 2.
  EXPECT_EQ(column(list, "storytype"),
            (std::vector<std::string>{"Featured", "Featured", "Featured", "Featured", "Opinion"}));
  // Both rows are still in the table; only the joins keep them out of the list.
  EXPECT_EQ(*db.scalar("select count(*) from story where title in ('No author', 'No type')"), "2");
}

TEST_F(StatementTest, AuthorNameLeavesOutANullPartWithItsBlank) {
  struct Case {
    std::string first, last, expected;
  };
  // first and last are SQL literals spliced in as they stand. concat_ws skips a NULL argument
  // together with its separator but keeps an empty string, so '' and 'Holt' give " Holt", and two
  // NULLs give "", not NULL.
  const std::vector<Case> cases{{"'Maren'", "'Holt'", "Maren Holt"},
                                {"'Newsdesk'", "NULL", "Newsdesk"},
                                {"NULL", "'Holt'", "Holt"},
                                {"NULL", "NULL", ""},
                                {"''", "'Holt'", " Holt"}};
  data::Query list(connection, "storyQuery", statements::storyQuery, statements::storyFields());
  for (const auto& c : cases) {
    // The author insert has no column list, so it needs the author table to have exactly three
    // columns in this order.
    db.exec("delete from story; delete from author;"
            "insert into author values (1, " + c.first + ", " + c.last + ");"
            "insert into story (type_id, storyindex, active, author_id, title) values (1, 1, 1, 1, 't')");
    // Closing and reopening the same query re-runs it, so the freshly inserted rows are seen.
    list.close();
    list.open();
    ASSERT_EQ(list.recordCount(), 1u);
    EXPECT_EQ(list.fieldByName("authorname").asString(), c.expected) << c.first << " " << c.last;
    EXPECT_FALSE(list.fieldByName("authorname").isNull());
  }
}

TEST_F(StatementTest, NewStoryGetsTheNextIdAndFixedValuesAndSavingSetsUpdatedOnly) {
  // Computed before the insert and dereferenced, so the table must already hold stories; the test
  // then expects the insert to take max+1.
  const long long nextId = std::stoll(*db.scalar("select max(story_id) from story")) + 1;
  data::Query insert(connection, "newStoryQuery", statements::newStoryQuery);
  setStoryParameters(insert, 3, 1, "A new story");
  insert.setInteger("author_id", 1);
  insert.setInteger("contrib_id", 1);
  // A NULL account leaves updatedby NULL.
  insert.setNull("account");
  insert.execSQL();

  data::Query get(connection, "getStoryQuery", statements::getStoryQuery);
  get.setInteger("id", nextId);
  get.open();
  ASSERT_EQ(get.recordCount(), 1u);
  EXPECT_EQ(get.fieldNames(), statements::storyColumns);
  EXPECT_EQ(get.fieldByName("title").asString(), "A new story");
  EXPECT_EQ(get.fieldByName("type_id").asInteger(), 1);
  EXPECT_EQ(get.fieldByName("author_id").asInteger(), 1);
  EXPECT_EQ(get.fieldByName("contributor_id").asInteger(), 1);
  EXPECT_EQ(get.fieldByName("storyindex").asInteger(), 3);
  EXPECT_EQ(get.fieldByName("active").asInteger(), 1);
  EXPECT_EQ(get.fieldByName("text").asString(), "First paragraph.\n\nSecond paragraph.");
  EXPECT_EQ(get.fieldByName("origimg_url").asString(), "/images/new.jpg");
  const std::string created = get.fieldByName("created").asString();
  // created comes from now(), so only its format is checked.
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << created;
  EXPECT_TRUE(get.fieldByName("updated").isNull());

  // Forces created to a fixed past value, so the check after saving proves the save leaves created
  // alone.
  db.exec("update story set created = '2020-01-02 03:04:05' where story_id = " + std::to_string(nextId));
  data::Query save(connection, "saveStoryQuery", statements::saveStoryQuery);
  setStoryParameters(save, 5, 0, "An edited story");
  save.setInteger("story_id", nextId);
  save.execSQL();

  get.close();
  get.open();
  EXPECT_EQ(get.fieldByName("title").asString(), "An edited story");
  EXPECT_EQ(get.fieldByName("storyindex").asInteger(), 5);
  EXPECT_EQ(get.fieldByName("active").asInteger(), 0);
  EXPECT_EQ(get.fieldByName("created").asString(), "2020-01-02 03:04:05");
  EXPECT_FALSE(get.fieldByName("updated").isNull());
  EXPECT_EQ(get.fieldByName("updated").asString(),
            *db.scalar("select updated from story where story_id=" + std::to_string(nextId)));
  EXPECT_EQ(get.fieldByName("type_id").asInteger(), 1);
  EXPECT_EQ(get.fieldByName("author_id").asInteger(), 1);
  // No row keeps the old title, so the save changed the existing row and did not add a second one.
  EXPECT_EQ(*db.scalar("select count(*) from story where title='A new story'"), "0");
}

// The insert names its columns: a column added later (a migration's) does not break it, and a
// story table without one of them fails with the server's own error.
TEST_F(StatementTest, InsertNamesItsColumnsAndFailsWithTheServersErrorWhenOneIsMissing) {
  // The new nullable column gets NULL because the insert names its columns.
  db.exec("alter table story add column extra int");
  data::Query insert(connection, "newStoryQuery", statements::newStoryQuery);
  setStoryParameters(insert, 1, 1, "x");
  insert.setInteger("author_id", 1);
  insert.setInteger("contrib_id", 1);
  insert.setNull("account");
  insert.execSQL();
  EXPECT_EQ(*db.scalar("select count(*) from story where title='x'"), "1");
  db.exec("alter table story drop column tags");
  // The same query object is executed again, and the server's message must come through unchanged.
  EXPECT_EQ(errorOf([&] { insert.execSQL(); }), "Unknown column 'tags' in 'INSERT INTO'");
}

TEST_F(StatementTest, DeletingFromTheStoryListRemovesOnlyThatStory) {
  // Counted first to show the delete touches only story, even though storyQuery joins three
  // tables.
  const std::string authors = *db.scalar("select count(*) from author");
  const std::string types = *db.scalar("select count(*) from storytypes");
  const std::string before = *db.scalar("select count(*) from story");
  data::Query list(connection, "storyQuery", statements::storyQuery, statements::storyFields());
  list.open();
  // Row positions are zero-based: row 1 is the second story, and value(2, 8) reads the next row's
  // title (column 8 of storyColumns is title). After the delete the cursor stays at position 1,
  // where that next row now sits, so the database's stories must list at least three rows.
  list.moveTo(1);
  const std::string id = list.fieldByName("story_id").asString();
  const std::string nextTitle = *list.value(2, 8);
  list.deleteCurrent();
  EXPECT_EQ(*db.scalar("select count(*) from story where story_id=" + id), "0");
  EXPECT_EQ(std::stoi(*db.scalar("select count(*) from story")), std::stoi(before) - 1);
  EXPECT_EQ(*db.scalar("select count(*) from author"), authors);
  EXPECT_EQ(*db.scalar("select count(*) from storytypes"), types);
  EXPECT_EQ(list.recNo(), 1u);
  EXPECT_EQ(list.fieldByName("title").asString(), nextTitle);
}

}  // namespace
