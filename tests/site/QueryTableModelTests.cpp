// A query shown through the grid's table model, on a real server: the model reads what
// the query holds, moves its current row and changes its version with every change.

#include <gtest/gtest.h>

#include <functional>

#include "TestDatabase.h"
#include "data/Query.h"
#include "session/QueryTableModel.h"
#include "tests/data/ErrorOf.h"

namespace {

// Members are built in declaration order, so the connection takes the test database's settings and
// the model wraps the still-closed query before SetUp creates and fills the table.
class QueryTableModelTest : public ::testing::Test {
protected:
  TestDatabase db{TestDatabase::Contents::SchemaOnly};
  data::Connection connection{db.settings()};
  data::Query query{connection, "itemQuery", {"select item_id, label, stamp from item order by item_id"}};
  QueryTableModel model{query};

  void SetUp() override {
    db.exec("CREATE TABLE item (item_id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, label VARCHAR(200),"
            " stamp DATETIME)");
    // The second row holds NULL in both label and stamp, which the model gives back as
    // std::nullopt rather than as an empty string.
    db.exec("INSERT INTO item (label, stamp) VALUES ('first', '2024-05-01 10:00:00'), (NULL, NULL),"
            " ('third', '2024-05-03 12:30:00')");
  }
};

TEST_F(QueryTableModelTest, RowsAndTheCurrentRowFollowTheQuery) {
  EXPECT_EQ(model.rowCount(), 0u);
  EXPECT_TRUE(model.columnNames().empty());

  query.open();
  EXPECT_EQ(model.columnNames(), (std::vector<std::string>{"item_id", "label", "stamp"}));
  // Only stamp, the DATETIME column, counts as a date-time.
  EXPECT_EQ(std::vector<bool>({model.isDateTime(0), model.isDateTime(1), model.isDateTime(2)}),
            std::vector<bool>({false, false, true}));
  ASSERT_EQ(model.rowCount(), 3u);
  const std::size_t label = model.columnOf("label");
  EXPECT_EQ(model.cell(0, label), "first");
  EXPECT_EQ(model.cell(1, label), std::nullopt);
  EXPECT_EQ(model.cell(2, model.columnOf("stamp")), "2024-05-03 12:30:00");

  // The query and the model share one position, so query.next() shows in currentRow() and moveTo
  // shows in recNo().
  EXPECT_EQ(model.currentRow(), 0u);
  query.next();
  EXPECT_EQ(model.currentRow(), 1u);
  model.moveTo(2);
  EXPECT_EQ(query.recNo(), 2u);
  EXPECT_EQ(query.fieldByName("label").asString(), "third");
  // A row past the end is ignored, and the current row stays at 2.
  model.moveTo(99);
  EXPECT_EQ(model.currentRow(), 2u);

  query.close();
  EXPECT_EQ(model.rowCount(), 0u);
}

// A move to the row already current and a read leave the version alone, while a refresh moves it
// even when nothing new came.
TEST_F(QueryTableModelTest, EveryChangeOfRowsOrCurrentRowMovesTheVersionAndReadingDoesNot) {
  struct Step {
    const char* what;
    std::function<void()> action;
    bool moves;
    std::size_t rows;
    std::size_t current;
  } steps[] = {
      {"open", [&] { query.open(); }, true, 3, 0},
      {"reading", [&] { EXPECT_EQ(model.cell(0, model.columnOf("LABEL")), "first"); }, false, 3, 0},
      {"moving to the current row", [&] { model.moveTo(0); }, false, 3, 0},
      {"moving on", [&] { model.moveTo(2); }, true, 3, 2},
      {"refresh after a new row",
       [&] { db.exec("INSERT INTO item (label) VALUES ('fourth')"); query.refresh(); }, true, 4, 2},
      {"refresh with nothing new", [&] { query.refresh(); }, true, 4, 2},
      {"deleting the current row", [&] { query.deleteCurrent(); }, true, 3, 2},
      {"close", [&] { query.close(); }, true, 0, 0},
  };
  // Each step takes the version, runs its action, then checks whether the version changed and what
  // the row count and current row are.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::uint64_t before = model.version();
    step.action();
    EXPECT_EQ(model.version() != before, step.moves);
    EXPECT_EQ(model.rowCount(), step.rows);
    EXPECT_EQ(model.currentRow(), step.current);
  }
  // After the delete, the rows left are first, the NULL-label row and fourth; group_concat skips
  // the NULL, which gives "first,fourth".
  EXPECT_EQ(db.scalar("select group_concat(label order by item_id) from item"), "first,fourth");
}

TEST_F(QueryTableModelTest, ColumnsAreFoundWithoutRegardToCaseAndAnUnknownOneIsRefusedAsTheQueryDoes) {
  query.open();
  EXPECT_EQ(model.columnOf("LABEL"), 1u);
  EXPECT_EQ(model.columnOf("Stamp"), 2u);
  EXPECT_EQ(errorOf([&] { model.columnOf("title"); }), "itemQuery: Field 'title' not found");
  // The model refuses an unknown column with the query's own message, which names the query first.
  EXPECT_EQ(errorOf([&] { model.columnOf("title"); }), errorOf([&] { query.fieldByName("title"); }));
}

}  // namespace
