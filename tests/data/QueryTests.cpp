// Queries on a real server: parameters, columns, NULLs, navigation and row deletion.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "TestDatabase.h"
#include "data/Query.h"
#include "tests/data/ErrorOf.h"

namespace {

// Each test gets a database with its schema and an empty item table; the connection is built from
// the database's settings rather than borrowed from a pool.
class QueryTest : public ::testing::Test {
protected:
  // Declared before connection because members are initialised in declaration order and connection
  // needs db.settings().
  TestDatabase db{TestDatabase::Contents::SchemaOnly};
  data::Connection connection{db.settings()};

  // Runs after both members exist, so the table is created in the database the connection points
  // to, and item_id starts fresh in every test.
  void SetUp() override {
    db.exec("CREATE TABLE item (item_id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, label VARCHAR(200),"
            " amount INT, body LONGTEXT, stamp DATETIME, day DATE)");
  }

  // Labels of all rows of a query, in its order, from the first row on.
  static std::vector<std::string> labels(data::Query& q) {
    // first() rewinds, so the labels come from row one whatever the query's position; afterwards
    // the query stands at its end.
    std::vector<std::string> out;
    for (q.first(); !q.eof(); q.next()) out.push_back(q.fieldByName("label").asString());
    return out;
  }
};

TEST_F(QueryTest, TextParametersReachTheServerAsValuesAndComeBackVerbatim) {
  // The texts hold quotes, backslashes, SQL fragments, colon and question-mark markers, multibyte
  // characters, an empty string and an embedded NUL; any of them spliced into the SQL text would
  // change the stored value or the number of rows.
  const std::vector<std::string> texts{
      "It's a \"quoted\" headline",
      R"(back\slash \' \\ and \n not a line break)",
      "'; drop table item; --",
      "\"); delete from item where (\"1\"=\"1",
      ":label and ? are plain text here",
      "Zürich — 東京 ☕ 🚀",
      "",
      std::string("nul\0inside", 10),
  };
  // One setString fills both places where :label appears.
  data::Query insert(connection, "insert", {"insert into item (label, body) values (:label, :label)"});
  data::Query read(connection, "read", {"select label, body from item where item_id=:id"});
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    insert.setString("label", text);
    insert.execSQL();
    // Closed first because opening an already open query keeps its old rows.
    read.close();
    // The newest row is found by the largest item_id, read through the test database's own
    // connection.
    read.setInteger("id", std::stoll(*db.scalar("select max(item_id) from item")));
    read.open();
    ASSERT_EQ(read.recordCount(), 1u);
    EXPECT_EQ(read.fieldByName("label").asString(), text);
    EXPECT_EQ(read.fieldByName("body").asString(), text);
    // The empty text must stay text and not turn into NULL.
    EXPECT_FALSE(read.fieldByName("label").isNull());
  }
  // One row per text shows that none of the fragments ran as a statement of its own.
  EXPECT_EQ(*db.scalar("select count(*) from item"), std::to_string(texts.size()));
}

// The parameter scanner skips single-quoted, double-quoted and backtick text as well as line and
// block comments, and one name used twice is still a single parameter.
TEST_F(QueryTest, ColonsInQuotesAndCommentsAreNotParameters) {
  data::Query q(connection, "q",
                {"select ':one' as a, \":two\" as b, `label` as c, :three as d -- :four",
                 "from item /* :five */ where item_id=:three or 1=1"});
  db.exec("insert into item (label) values ('x')");
  q.setInteger("THREE", 7);  // parameter names ignore case too
  q.open();
  EXPECT_EQ(q.fieldByName("a").asString(), ":one");
  EXPECT_EQ(q.fieldByName("b").asString(), ":two");
  EXPECT_EQ(q.fieldByName("d").asInteger(), 7);
  // sql() joins the lines with a newline and leaves the markers as written; the newline is what
  // ends the "-- :four" comment before the from clause.
  EXPECT_EQ(q.sql(), "select ':one' as a, \":two\" as b, `label` as c, :three as d -- :four\n"
                     "from item /* :five */ where item_id=:three or 1=1");
  // ":four" sits in a comment, so it is no parameter; errors raised by the query itself start with
  // its name.
  EXPECT_EQ(errorOf([&] { q.setInteger("four", 1); }), "q: Parameter 'four' not found");
}

// Each case sets :v and reruns the query; the "is null" column shows whether the server received
// NULL rather than text.
TEST_F(QueryTest, ParameterValuesAndTheirMistakes) {
  data::Query q(connection, "q", {"select :v as v, :v is null as isnull"});
  struct Case {
    std::function<void()> set;
    std::string value;
    bool null;
  };
  const std::vector<Case> cases{
      {[&] { q.setInteger("v", -9007199254740993LL); }, "-9007199254740993", false},
      {[&] { q.setInteger("v", 0); }, "0", false},
      {[&] { q.setString("v", "12"); }, "12", false},
      {[&] { q.setNull("v"); }, "", true},
  };
  // Close before open so the new value takes effect, since opening an open query keeps its rows.
  for (const auto& c : cases) {
    c.set();
    q.close();
    q.open();
    EXPECT_EQ(q.fieldByName("v").asString(), c.value);
    EXPECT_EQ(q.fieldByName("v").isNull(), c.null);
    EXPECT_EQ(q.fieldByName("isnull").asInteger(), c.null ? 1 : 0);
  }
  data::Query unset(connection, "unsetQuery", {"select :missing"});
  // A parameter that was never set fails when the query opens instead of being sent as NULL.
  EXPECT_EQ(errorOf([&] { unset.open(); }), "unsetQuery: No value for parameter 'missing'");
}

// Declared fields and fieldByName match column names without regard to case, while fieldNames
// keeps the server's spelling in table order.
TEST_F(QueryTest, ColumnsAreFoundWhateverTheirLetterCase) {
  db.exec("CREATE TABLE mixed (mixed_id INT PRIMARY KEY, imgLogo80url VARCHAR(20), headerBgCol VARCHAR(20),"
          " siteWidth INT); INSERT INTO mixed VALUES (1, '/logo.png', '#102030', 960)");
  // The fourth argument lists the fields checked on open, here in letter cases that differ from
  // the table's.
  data::Query q(connection, "mixedQuery", {"select * from mixed"}, {"IMGLOGO80URL", "headerbgcol"});
  q.open();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"imgLogo80URL", "/logo.png"}, {"imglogo80url", "/logo.png"}, {"headerbgcol", "#102030"},
      {"HEADERBGCOL", "#102030"},    {"sitewidth", "960"},          {"SiteWidth", "960"}};
  for (const auto& [name, value] : cases) EXPECT_EQ(q.fieldByName(name).asString(), value) << name;
  EXPECT_EQ(q.fieldByName("SITEWIDTH").asInteger(), 960);
  EXPECT_EQ(q.fieldNames(), (std::vector<std::string>{"mixed_id", "imgLogo80url", "headerBgCol", "siteWidth"}));
}

// NULL reads as empty text and as 0, and only isNull tells it apart from an empty value.
TEST_F(QueryTest, NullReadsAsEmptyTextAndZero) {
  db.exec("insert into item (label, amount, stamp) values (NULL, NULL, NULL)");
  data::Query q(connection, "q", {"select label, amount, stamp from item"});
  q.open();
  for (const char* column : {"label", "amount", "stamp"}) {
    EXPECT_TRUE(q.fieldByName(column).isNull()) << column;
    EXPECT_EQ(q.fieldByName(column).asString(), "") << column;
    EXPECT_EQ(q.fieldByName(column).asInteger(), 0) << column;
  }
}

// Dates, datetimes and times come back as the server's text, including a negative time of more
// than 24 hours; now() is checked only for its shape.
TEST_F(QueryTest, DatesAndTimesReadAsText) {
  db.exec("insert into item (label, stamp, day) values ('a', '2024-02-29 07:08:09', '1999-12-31')");
  data::Query q(connection, "q", {"select stamp, day, now() as server_now, cast('-30:01:02' as time) as span from item"});
  q.open();
  EXPECT_EQ(q.fieldByName("stamp").asString(), "2024-02-29 07:08:09");
  EXPECT_EQ(q.fieldByName("day").asString(), "1999-12-31");
  EXPECT_EQ(q.fieldByName("span").asString(), "-30:01:02");
  EXPECT_TRUE(std::regex_match(q.fieldByName("server_now").asString(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << q.fieldByName("server_now").asString();
}

// A body of over 200000 bytes is followed by a short one, and the second row must read as itself
// after the long one.
TEST_F(QueryTest, LongValuesAreReadWhole) {
  std::string body;
  for (int i = 0; body.size() < 200000; ++i) body += "Paragraph " + std::to_string(i) + " of a long story.\n";
  data::Query insert(connection, "insert", {"insert into item (label, body) values ('long', :body)"});
  insert.setString("body", body);
  insert.execSQL();
  insert.setString("body", "short");
  insert.execSQL();
  data::Query q(connection, "q", {"select body from item order by item_id"});
  q.open();
  EXPECT_EQ(q.fieldByName("body").asString(), body);
  q.next();
  EXPECT_EQ(q.fieldByName("body").asString(), "short");
}

// A declared field that is missing fails open and leaves the query closed, and an unknown name
// asked of an open query raises the same message.
TEST_F(QueryTest, DeclaredFieldsAreCheckedOnOpen) {
  data::Query ok(connection, "itemQuery", {"select * from item"}, {"item_id", "LABEL", "amount"});
  ok.open();
  EXPECT_TRUE(ok.isOpen());

  data::Query missing(connection, "itemQuery", {"select item_id, label from item"}, {"item_id", "label", "amount"});
  EXPECT_EQ(errorOf([&] { missing.open(); }), "itemQuery: Field 'amount' not found");
  EXPECT_FALSE(missing.isOpen());

  EXPECT_EQ(errorOf([&] { ok.fieldByName("nosuch"); }), "itemQuery: Field 'nosuch' not found");
}

// The server's own messages pass through without the query's name, unlike the query's errors.
TEST_F(QueryTest, ServerErrorsCarryTheServersMessage) {
  data::Query q(connection, "q", {"select * from nosuchtable"});
  EXPECT_EQ(errorOf([&] { q.open(); }), "Table '" + db.name() + ".nosuchtable' doesn't exist");
  data::Query bad(connection, "q", {"selec 1"});
  EXPECT_NE(errorOf([&] { bad.open(); }).find("You have an error in your SQL syntax"), std::string::npos);
  data::Query text(connection, "textQuery", {"select 'abc' as a"});
  text.open();
  // asInteger raises when the text is not a whole number.
  EXPECT_EQ(errorOf([&] { text.fieldByName("a").asInteger(); }), "textQuery: 'abc' is not a valid integer value");
}

// Before open the query stands at its end. Open puts it on row 0, and moveTo past the last row
// stops on it: 99 with three rows gives row 2. Close empties the rows and forgets the fields.
TEST_F(QueryTest, OpenPositionsOnTheFirstRowAndNavigates) {
  db.exec("insert into item (label) values ('a'), ('b'), ('c')");
  data::Query q(connection, "q", {"select label from item order by label"});
  EXPECT_TRUE(q.eof());
  q.open();
  EXPECT_EQ(q.recordCount(), 3u);
  EXPECT_EQ(q.recNo(), 0u);
  EXPECT_FALSE(q.eof());
  EXPECT_EQ(labels(q), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(q.eof());
  EXPECT_EQ(q.fieldByName("label").asString(), "c");  // past the end stays on the last row
  q.moveTo(1);
  EXPECT_EQ(q.fieldByName("label").asString(), "b");
  EXPECT_FALSE(q.eof());
  q.moveTo(99);
  EXPECT_EQ(q.recNo(), 2u);
  q.close();
  EXPECT_FALSE(q.isOpen());
  EXPECT_EQ(q.recordCount(), 0u);
  EXPECT_EQ(errorOf([&] { q.fieldByName("label"); }), "q: Field 'label' not found");
}

// With no rows the query is at its end at once, and a declared field reads as empty and 0 rather
// than raising.
TEST_F(QueryTest, AnEmptyResultIsAtItsEnd) {
  data::Query q(connection, "q", {"select label from item"}, {"label"});
  q.open();
  EXPECT_TRUE(q.isOpen());
  EXPECT_EQ(q.recordCount(), 0u);
  EXPECT_TRUE(q.eof());
  EXPECT_EQ(q.fieldByName("label").asString(), "");
  EXPECT_EQ(q.fieldByName("label").asInteger(), 0);
}

// A second open does nothing; refresh and close followed by open run the statement again.
TEST_F(QueryTest, OpeningAnOpenQueryKeepsItsRowsUntilClosedOrRefreshed) {
  db.exec("insert into item (label) values ('a')");
  data::Query q(connection, "q", {"select label from item order by item_id"});
  q.open();
  db.exec("insert into item (label) values ('b')");
  q.open();
  EXPECT_EQ(q.recordCount(), 1u);
  q.refresh();
  EXPECT_EQ(q.recordCount(), 2u);
  db.exec("insert into item (label) values ('c')");
  q.close();
  q.open();
  EXPECT_EQ(labels(q), (std::vector<std::string>{"a", "b", "c"}));
}

// version moves when the rows or the current row change. It stays put for reads and for moves that
// land on the row already current: after next reaches row 1, moveTo(1) changes nothing, while
// moveTo(0) does.
TEST_F(QueryTest, VersionChangesWithRowsAndCurrentRowOnly) {
  db.exec("insert into item (label) values ('a'), ('b')");
  data::Query q(connection, "q", {"select item_id, label from item order by item_id"});
  std::uint64_t seen = q.version();
  auto changed = [&] {
    const bool result = q.version() != seen;
    seen = q.version();
    return result;
  };
  const std::vector<std::tuple<std::string, std::function<void()>, bool>> steps{
      {"open", [&] { q.open(); }, true},
      {"first on the first row", [&] { q.first(); }, false},
      {"next", [&] { q.next(); }, true},
      {"next past the end", [&] { q.next(); }, false},
      {"moveTo the same row", [&] { q.moveTo(1); }, false},
      {"moveTo another row", [&] { q.moveTo(0); }, true},
      {"reading a field", [&] { q.fieldByName("label").asString(); }, false},
      {"refresh", [&] { q.refresh(); }, true},
      {"deleteCurrent", [&] { q.deleteCurrent(); }, true},
      {"close", [&] { q.close(); }, true},
      {"close again", [&] { q.close(); }, false},
  };
  for (const auto& [what, step, expected] : steps) {
    step();
    EXPECT_EQ(changed(), expected) << what;
  }
}

// The row goes from item by its key and the query moves to a neighbour: the following row takes
// the deleted index, and deleting the last row steps back one. With four rows, deleting at 3
// leaves current 2.
TEST_F(QueryTest, DeleteCurrentRemovesTheRowByItsKeyAndMovesToANeighbour) {
  struct Case {
    std::string name;
    std::size_t rowsBefore;
    std::size_t deleteAt;
    std::vector<std::string> remaining;
    std::size_t currentAfter;
  };
  const std::vector<Case> cases{
      {"first row", 4, 0, {"b", "c", "d"}, 0},
      {"middle row", 4, 1, {"a", "c", "d"}, 1},
      {"last row", 4, 3, {"a", "b", "c"}, 2},
      {"only row", 1, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("delete from item");
    for (std::size_t i = 0; i < c.rowsBefore; ++i)
      db.exec("insert into item (label) values ('" + std::string(1, char('a' + i)) + "')");
    // bystander holds the same item ids, so a delete sent to the wrong table would show in its
    // count.
    db.exec("CREATE TABLE IF NOT EXISTS bystander (item_id INT PRIMARY KEY)");
    db.exec("DELETE FROM bystander; INSERT INTO bystander SELECT item_id FROM item");

    // The alias and the second table must not confuse which table loses the row.
    data::Query q(connection, "itemQuery",
                  {"select i.*, b.item_id as other", "from item i, bystander b",
                   "where i.item_id=b.item_id", "order by i.label"});
    q.open();
    q.moveTo(c.deleteAt);
    q.deleteCurrent();
    std::vector<std::string> remaining;
    // Column 1 is label, the second column of i.*.
    for (std::size_t r = 0; r < q.recordCount(); ++r) remaining.push_back(*q.value(r, 1));
    EXPECT_EQ(remaining, c.remaining);
    EXPECT_EQ(q.recNo(), c.currentAfter);
    EXPECT_EQ(*db.scalar("select count(*) from item"), std::to_string(c.remaining.size()));
    EXPECT_EQ(*db.scalar("select count(*) from bystander"), std::to_string(c.rowsBefore));
  }
}

// Deleting the only row leaves the result empty, so the second delete has no current row.
TEST_F(QueryTest, DeleteCurrentOnAnEmptyResultIsRefused) {
  db.exec("insert into item (label) values ('a')");
  data::Query q(connection, "itemQuery", {"select * from item"});
  q.open();
  q.deleteCurrent();
  EXPECT_EQ(q.recordCount(), 0u);
  EXPECT_EQ(errorOf([&] { q.deleteCurrent(); }), "Cannot perform this operation on an empty dataset");
}

// The key columns are selected out of order; next moves to 'y' at (1,2), and only that row may go,
// although 'x' shares a and 'z' shares b. 'z' then takes its place as the current row.
TEST_F(QueryTest, DeleteCurrentUsesTheWholeCompositeKey) {
  db.exec("CREATE TABLE pair (a INT, b INT, note VARCHAR(10), PRIMARY KEY (a, b));"
          "INSERT INTO pair VALUES (1, 1, 'x'), (1, 2, 'y'), (2, 1, 'z')");
  data::Query q(connection, "pairQuery", {"SELECT note, b, a FROM `pair` ORDER BY note"});
  q.open();
  q.next();
  q.deleteCurrent();
  EXPECT_EQ(*db.scalar("select group_concat(note order by note) from pair"), "x,z");
  EXPECT_EQ(q.fieldByName("note").asString(), "z");
}

}  // namespace

namespace {

// After the table changes, reopening returns its new columns, and dropping a declared column makes
// open fail.
TEST_F(QueryTest, AStatementKeptPreparedSeesItsTableChange) {
  db.exec("insert into item (label) values ('a')");
  data::Query q(connection, "itemQuery", {"select * from item"}, {"label"});
  q.open();
  const auto before = q.fieldNames();
  q.close();
  db.exec("alter table item add column extra varchar(10) default 'new'");
  q.open();
  auto expected = before;
  expected.push_back("extra");
  EXPECT_EQ(q.fieldNames(), expected);
  EXPECT_EQ(q.fieldByName("extra").asString(), "new");
  q.close();
  db.exec("alter table item drop column label");
  EXPECT_EQ(errorOf([&] { q.open(); }), "itemQuery: Field 'label' not found");
}


// A query marked as a shared read, on a connection that reads at a content version, takes the
// copy read at that version: a change the version does not announce stays unseen until the
// version moves. Each value, database and version has a copy of its own, and unmarked queries,
// connections reading at no version and parameters never set always go to the database.
TEST_F(QueryTest, SharedReadsAreTakenOncePerContentVersion) {
  db.exec("insert into item (label, amount) values ('first', 1), ('second', 2)");
  // Each call sets the connection's version and builds a new Query, so any copy found outlives the
  // query object that read it.
  auto read = [&](std::optional<std::uint64_t> version, bool shared, std::int64_t amount) {
    connection.readAtVersion(version);
    data::Query q(connection, "sharedItem", {"select label from item where amount=:amount"}, {"label"});
    q.setSharedRead(shared);
    q.setInteger("amount", amount);
    q.open();
    return labels(q);
  };
  const std::uint64_t version = 1'000'000;
  EXPECT_EQ(read(version, true, 1), std::vector<std::string>{"first"});
  // The version does not announce this change, so shared reads at it still give the old label.
  db.exec("update item set label = 'renamed' where amount = 1");
  struct Case {
    const char* what;
    std::optional<std::uint64_t> version;
    bool shared;
    std::int64_t amount;
    std::vector<std::string> labels;
  } cases[] = {
      {"the copy at the version", version, true, 1, {"first"}},
      {"another value", version, true, 2, {"second"}},
      {"a query not marked", version, false, 1, {"renamed"}},
      {"a connection at no version", std::nullopt, true, 1, {"renamed"}},
      {"the next version", version + 1, true, 1, {"renamed"}},
  };
  // Only the first case may use the stored copy; the others differ in value, marking, version or
  // the next version and read the renamed row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.version, c.shared, c.amount), c.labels);
  }
  // Once a newer version was read, the older one's copies are gone.
  EXPECT_EQ(read(version, true, 1), std::vector<std::string>{"renamed"});

  // Even at a version, a parameter that was never set fails on open rather than matching a stored
  // copy.
  connection.readAtVersion(version + 1);
  data::Query unset(connection, "sharedItem", {"select label from item where amount=:amount"}, {"label"});
  unset.setSharedRead();
  EXPECT_EQ(errorOf([&] { unset.open(); }), "sharedItem: No value for parameter 'amount'");
  // Leaves the connection reading at no version.
  connection.readAtVersion(std::nullopt);
}

}  // namespace
