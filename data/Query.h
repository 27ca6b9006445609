#pragma once
// Queries with named parameters on a Connection, used as a desktop data set is used:
// close if open, set parameters, open or execute, read columns by name, close.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/Connection.h"
#include "data/SharedReads.h"

namespace data {

class Query;

// One column of the current row, looked up by name without regard to case.
class Field {
public:
  Field(const Query& query, std::size_t column) : query_(&query), column_(column) {}
  std::string asString() const;     // NULL reads as ""
  std::int64_t asInteger() const;   // NULL (or no row) reads as 0
  bool isNull() const;
private:
  const Query* query_;
  std::size_t column_;
};

class Query {
public:
  // `name` prefixes the messages of this query ("setupQuery: Field 'x' not found");
  // `lines` are the statement's lines, joined by line breaks; parameters are written as
  // ":name" and bound as values, never spliced into the text; `fields` are the declared
  // result columns, checked when the query is opened.
  Query(Connection& connection, std::string name, std::vector<std::string> lines,
        std::vector<std::string> fields = {});
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  const std::string& name() const { return name_; }
  std::string sql() const;  // the statement text as written

  void setInteger(const std::string& param, std::int64_t value);
  void setString(const std::string& param, const std::string& value);
  void setNull(const std::string& param);

  // Runs a select and positions on the first row. As with a desktop data set, opening a
  // query that is already open does nothing: close it first to read again.
  void open();
  void execSQL();   // runs a statement without rows (counted in statementsRunSoFar())
  // Rows the last execSQL changed (an update that finds its row already as asked counts 0):
  // of several servers racing for one change, the one that changed the row goes on.
  std::uint64_t rowsAffected() const { return rowsAffected_; }
  // The statement reads only what the content version covers (the readers' stories, the
  // menu, the setup): while its connection reads at a version, open() takes the process's
  // copy of the result read at that version, when there is one (data/SharedReads.h).
  void setSharedRead(bool shared = true) { shared_ = shared; }
  void close();
  bool isOpen() const { return open_; }
  void refresh();   // reads the result again, keeping the current row where it can

  std::size_t recordCount() const { return rows().size(); }
  void first();
  void next();
  bool eof() const;
  std::size_t recNo() const { return current_; }  // 0-based current row
  void moveTo(std::size_t row);                    // clamps to the last row

  Field fieldByName(const std::string& column) const;  // throws "name: Field 'x' not found"
  std::vector<std::string> fieldNames() const;
  // Whether a column holds a date and time of day (shown in the reader's own format).
  bool isDateTime(std::size_t column) const;

  // Deletes the current row from the first table of the statement by its primary key,
  // reads the result again and moves to a neighbouring row. On an empty result:
  // "Cannot perform this operation on an empty dataset".
  void deleteCurrent();

  // Bumped whenever the result changes (open, close, refresh, delete, move), so that a
  // grid can tell when to send its rows again.
  std::uint64_t version() const { return version_; }

  // For Field.
  const std::optional<std::string>& value(std::size_t row, std::size_t column) const;
  std::size_t currentRow() const { return current_; }
  bool hasRow() const { return current_ < rows().size(); }

private:
  struct Param;
  using Result = ResultSet;
  // The result: the process's shared copy where the query may take one, else read now.
  std::shared_ptr<const Result> read();
  std::shared_ptr<const Result> readFromDatabase();
  static const std::shared_ptr<const ResultSet>& noResult();
  const std::vector<std::vector<std::optional<std::string>>>& rows() const { return result_->rows; }
  void run(bool wantRows, Result* result);
  std::optional<std::size_t> findColumn(const std::string& column) const;
  std::string firstTable() const;
  void moveCurrent(std::size_t row);

  Connection& connection_;
  std::string name_;
  std::vector<std::string> lines_;
  std::vector<std::string> declared_;
  std::vector<std::unique_ptr<Param>> params_;
  std::string statement_;               // the text with every parameter replaced by "?"
  std::vector<std::size_t> order_;      // params_ index of each "?", in order
  // The statement may leave state in the server's session (anything but a plain select).
  bool leavesState_ = true;
  bool shared_ = false;
  // The result as read; a copy shared with other queries is never changed.
  std::shared_ptr<const ResultSet> result_ = noResult();
  std::size_t current_ = 0;
  bool open_ = false;
  bool eof_ = true;
  std::uint64_t version_ = 0;
  std::uint64_t rowsAffected_ = 0;
};

// Statements without rows (writes, commits) this process has run, on any connection: a
// reader of something the database keeps may check it again at once when the count moved.
std::uint64_t statementsRunSoFar();

}  // namespace data
