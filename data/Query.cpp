/*
 * Runs statements with named parameters through the MariaDB/MySQL prepared-statement API and holds
 * their results as rows of optional strings, which Query walks as a cursor and Field reads by
 * column. The constructor gets the text parsed once, through a process-wide cache, into a "?"
 * statement, the parameter names and the order of the "?"s. The setters fill each Param, and
 * open() or refresh() go through read(), which may answer from SharedReads before falling back to
 * run(). run() binds the values, executes the statement and copies every row into a ResultSet.
 * result_ is never changed once read, while current_, eof_ and version_ describe the cursor.
 */
#include "data/Query.h"
#include "data/StatementText.h"

#include <atomic>
#include <map>
#include <mutex>

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace data {

namespace {

// Types the client library returns as a MYSQL_TIME when bound with their own type; run() binds
// these columns to a MYSQL_TIME and turns them into text with formatTemporal.
bool isTemporal(enum_field_types type) {
  return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE || type == MYSQL_TYPE_DATETIME ||
         type == MYSQL_TYPE_TIMESTAMP || type == MYSQL_TYPE_TIME;
}

// Writes dates as YYYY-MM-DD and other temporal types as date and time, except TIME, whose days
// are folded into the hours: day 1, hour 2, minute 5 gives "26:05:00", with "-" in front when
// negative.
std::string formatTemporal(const MYSQL_TIME& t, enum_field_types type, unsigned decimals) {
  char text[64];
  if (type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE) {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.year, t.month, t.day);
    return text;
  }
  std::string result;
  if (type == MYSQL_TYPE_TIME) {
    std::snprintf(text, sizeof text, "%s%02u:%02u:%02u", t.neg ? "-" : "", t.day * 24 + t.hour,
                  t.minute, t.second);
  } else {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
  }
  result = text;
  // second_part is printed as six digits and cut to the column's decimals: 120000 with 2 decimals
  // gives ".12". A column with no decimals, or more than 6, gets no fraction.
  if (decimals > 0 && decimals <= 6) {
    std::snprintf(text, sizeof text, "%06lu", static_cast<unsigned long>(t.second_part));
    result += "." + std::string(text, decimals);
  }
  return result;
}

// A failure of the client library, kept until the statement's buffers are released so
// that a lost connection can be reported after its statements are gone.
struct Failure {
  unsigned code;
  std::string message;
};

// Copies the code and text now, since both are read from the statement handle, which may be gone
// by the time the failure is reported.
Failure statementFailure(MYSQL_STMT* statement) {
  return {mysql_stmt_errno(statement), mysql_stmt_error(statement)};
}

}  // namespace

// A parameter's value stays Unset until a setter runs, and it is kept between runs, so a query can
// be run again with only some values changed.
struct Query::Param {
  enum class Kind { Unset, Integer, Text, Null };
  std::string name;
  Kind kind = Kind::Unset;
  std::int64_t integer = 0;
  std::string text;
};

// ---- Field -------------------------------------------------------------------

std::string Field::asString() const {
  // value() gives an empty optional for a missing row or column, so reading with no current row
  // gives "" here.
  const auto& v = query_->value(query_->currentRow(), column_);
  return v ? *v : std::string();
}

// Only a whole decimal number with nothing around it is accepted: "12" gives 12, but " 12", "12.5"
// and "+12" throw with the query's name. An empty text reads as 0, like NULL.
std::int64_t Field::asInteger() const {
  const auto& v = query_->value(query_->currentRow(), column_);
  if (!v || v->empty()) return 0;
  std::int64_t result = 0;
  const char* begin = v->data();
  const char* end = begin + v->size();
  auto [stop, ec] = std::from_chars(begin, end, result);
  if (ec != std::errc() || stop != end)
    throw Error(query_->name() + ": '" + *v + "' is not a valid integer value");
  return result;
}

bool Field::isNull() const { return !query_->value(query_->currentRow(), column_).has_value(); }

// ---- Query ---------------------------------------------------------------------

namespace {

// A statement's text as the server gets it: parameters replaced by "?", their names in
// order of first use, and for each "?" the parameter it stands for.
struct ParsedStatement {
  std::string statement;
  std::vector<std::string> params;
  std::vector<std::size_t> order;
  bool leavesState = true;
};

// The callback sees only the text outside quotes and comments. On ":name" it writes "?" in place
// of the j - i characters it reports as consumed, and it returns 0 to leave a character as it is.
ParsedStatement parseStatement(const std::string& text) {
  ParsedStatement parsed;
  parsed.statement = scanStatement(text, [&](std::size_t i, std::string& out) -> std::size_t {
    if (text[i] != ':' || i + 1 >= text.size() || !isNameStart(text[i + 1])) return 0;
    // A colon that follows another colon does not start a parameter, so "::x" stays in the text.
    if (i > 0 && text[i - 1] == ':') return 0;
    std::size_t j = i + 1;
    while (j < text.size() && isNameChar(text[j])) ++j;
    const std::string param = text.substr(i + 1, j - i - 1);
    auto found = std::find_if(parsed.params.begin(), parsed.params.end(),
                              [&](const std::string& p) { return sameName(p, param); });
    // Names match without regard to case, so ":a, :b, :A" gives params {a, b} and order {0, 1, 0}:
    // a single value is bound to both "a" places.
    if (found == parsed.params.end()) found = parsed.params.insert(parsed.params.end(), param);
    parsed.order.push_back(static_cast<std::size_t>(found - parsed.params.begin()));
    out.push_back('?');
    return j - i;
  });
  // Only a plain select or show counts as leaving no state. read() shares no result of any other
  // statement.
  parsed.leavesState = !plainRead(parsed.statement);
  return parsed;
}

// The same few statements are made for every request, so each text is read once.
std::shared_ptr<const ParsedStatement> parsedStatement(const std::string& text) {
  // Keys are the exact text, so the same statement spaced differently is parsed and kept on its
  // own. Past 2048 kept texts, new ones are still parsed each time but not kept.
  constexpr std::size_t kMostKept = 2048;  // texts built from outside input must not fill memory
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const ParsedStatement>, std::less<>> kept;
  {
    std::lock_guard lock(mutex);
    // The lock is released while parsing. Two threads meeting one new text at once both parse it,
    // and emplace keeps the first one stored.
    if (auto found = kept.find(text); found != kept.end()) return found->second;
  }
  auto parsed = std::make_shared<const ParsedStatement>(parseStatement(text));
  std::lock_guard lock(mutex);
  if (kept.size() < kMostKept) kept.emplace(text, parsed);
  return parsed;
}

}  // namespace

Query::Query(Connection& connection, std::string name, std::vector<std::string> lines,
             std::vector<std::string> fields)
    : connection_(connection), name_(std::move(name)), lines_(std::move(lines)),
      declared_(std::move(fields)) {
  // The key is sql(), the lines joined by "\n", so lines split differently count as another text.
  std::shared_ptr<const ParsedStatement> parsed = parsedStatement(sql());
  statement_ = parsed->statement;
  for (const std::string& param : parsed->params) {
    params_.push_back(std::make_unique<Param>());
    params_.back()->name = param;
  }
  order_ = parsed->order;
  leavesState_ = parsed->leavesState;
}

Query::~Query() = default;

// A single empty result for every closed query, so result_ is never null and rows() and findColumn
// need no check.
const std::shared_ptr<const ResultSet>& Query::noResult() {
  static const std::shared_ptr<const ResultSet> none = std::make_shared<const ResultSet>();
  return none;
}

std::string Query::sql() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) text += '\n';
    text += lines_[i];
  }
  return text;
}

namespace {
template <typename Params>
auto& findParam(Params& params, const std::string& queryName, const std::string& name) {
  for (auto& p : params)
    if (sameName(p->name, name)) return *p;
  throw Error(queryName + ": Parameter '" + name + "' not found");
}
}  // namespace

// A name the statement does not use throws "Parameter 'x' not found", so a misspelt setter call
// fails at once rather than at run time.
void Query::setInteger(const std::string& param, std::int64_t value) {
  Param& p = findParam(params_, name_, param);
  p.kind = Param::Kind::Integer;
  p.integer = value;
}

void Query::setString(const std::string& param, const std::string& value) {
  Param& p = findParam(params_, name_, param);
  p.kind = Param::Kind::Text;
  p.text = value;
}

void Query::setNull(const std::string& param) {
  findParam(params_, name_, param).kind = Param::Kind::Null;
}

// The result is read and checked against the declared fields before any member changes, so a
// missing column throws and leaves the query closed as it was.
void Query::open() {
  if (open_) return;
  std::shared_ptr<const Result> result = read();
  for (const auto& field : declared_) {
    const bool present = std::any_of(result->columns.begin(), result->columns.end(),
                                     [&](const std::string& c) { return sameName(c, field); });
    if (!present) throw Error(name_ + ": Field '" + field + "' not found");
  }
  result_ = std::move(result);
  current_ = 0;
  eof_ = rows().empty();
  open_ = true;
  ++version_;
}

namespace {
std::atomic<std::uint64_t> statementsRun{0};
}  // namespace

std::uint64_t statementsRunSoFar() { return statementsRun.load(std::memory_order_acquire); }

// The count moves only when run() returns normally. run(false) copies no rows, even from a select.
void Query::execSQL() {
  run(false, nullptr);
  statementsRun.fetch_add(1, std::memory_order_acq_rel);
}

void Query::close() {
  if (!open_) return;
  open_ = false;
  result_ = noResult();
  current_ = 0;
  eof_ = true;
  ++version_;
}

// The cursor keeps its index, clamped to the new last row: on row 5 of 6, after a delete leaves 5
// rows, it moves to row 4.
void Query::refresh() {
  if (!open_) throw Error(name_ + ": Cannot perform this operation on a closed dataset");
  result_ = read();
  current_ = rows().empty() ? 0 : std::min(current_, rows().size() - 1);
  eof_ = rows().empty();
  ++version_;
}

// eof_ is cleared only when there are rows, and version_ moves only if the row index really
// changes.
void Query::first() {
  eof_ = rows().empty();
  moveCurrent(0);
}

// On the last row next() only sets eof_ and leaves current_ there, so fields still read the last
// row once the loop ends.
void Query::next() {
  if (current_ + 1 < rows().size()) moveCurrent(current_ + 1);
  else eof_ = true;
}

bool Query::eof() const { return eof_ || rows().empty(); }

void Query::moveTo(std::size_t row) {
  eof_ = rows().empty();
  moveCurrent(rows().empty() ? 0 : std::min(row, rows().size() - 1));
}

void Query::moveCurrent(std::size_t row) {
  if (row == current_) return;
  current_ = row;
  ++version_;
}

std::optional<std::size_t> Query::findColumn(const std::string& column) const {
  for (std::size_t i = 0; i < result_->columns.size(); ++i)
    if (sameName(result_->columns[i], column)) return i;
  return std::nullopt;
}

Field Query::fieldByName(const std::string& column) const {
  if (auto index = findColumn(column)) return Field(*this, *index);
  throw Error(name_ + ": Field '" + column + "' not found");
}

std::vector<std::string> Query::fieldNames() const { return result_->columns; }

bool Query::isDateTime(std::size_t column) const {
  return column < result_->dateTimes.size() && result_->dateTimes[column];
}

// Out-of-range positions give a static empty optional, read as NULL, so a Field on a closed or
// empty query reads "" or 0 instead of failing.
const std::optional<std::string>& Query::value(std::size_t row, std::size_t column) const {
  static const std::optional<std::string> none;
  if (row >= rows().size() || column >= rows()[row].size()) return none;
  return rows()[row][column];
}

// ---- deleting the current row ----------------------------------------------------

std::string Query::firstTable() const {
  // Takes the name after the first whole word "from" outside quotes and comments, joining
  // backquoted parts and name characters, "$" and ".": "select * from `db`.`story` s" gives
  // "db.story", which is cut to "story".
  std::string table;
  scanStatement(statement_, [&](std::size_t i, std::string&) -> std::size_t {
    if (!table.empty() || i + 4 > statement_.size()) return 0;
    // The characters on both sides are checked so that "from" inside a longer name, such as
    // "datefrom", is passed over.
    if (!sameName(statement_.substr(i, 4), "from")) return 0;
    if (i > 0 && isNameChar(statement_[i - 1])) return 0;
    std::size_t j = i + 4;
    if (j < statement_.size() && isNameChar(statement_[j])) return 0;
    while (j < statement_.size() && std::isspace(static_cast<unsigned char>(statement_[j]))) ++j;
    std::string name;
    while (j < statement_.size()) {
      const char c = statement_[j];
      if (c == '`') {
        const std::size_t close = statement_.find('`', j + 1);
        if (close == std::string::npos) break;
        name += statement_.substr(j + 1, close - j - 1);
        j = close + 1;
      } else if (isNameChar(c) || c == '$' || c == '.') {
        name.push_back(c);
        ++j;
      } else {
        break;
      }
    }
    // A table named with its database keeps only its own name: the key is looked up in
    // the connection's database.
    const std::size_t dot = name.rfind('.');
    table = dot == std::string::npos ? name : name.substr(dot + 1);
    return j - i;
  });
  if (table.empty()) throw Error(name_ + ": the statement names no table to delete from");
  return table;
}

// Builds "delete from `t` where `k0`=:key0 and `k1`=:key1" from the connection's primary key of
// the first table. Every key column must be in the result, since fieldByName throws otherwise.
// Each value is bound as the text the row holds, or as NULL.
void Query::deleteCurrent() {
  if (!open_) throw Error(name_ + ": Cannot perform this operation on a closed dataset");
  if (rows().empty()) throw Error("Cannot perform this operation on an empty dataset");
  const std::string table = firstTable();
  const std::vector<std::string> key = connection_.primaryKey(table);

  std::string where;
  for (std::size_t k = 0; k < key.size(); ++k)
    where += (k ? " and " : "") + quoteName(key[k]) + "=:key" + std::to_string(k);
  Query remove(connection_, name_, {"delete from " + quoteName(table) + " where " + where});
  for (std::size_t k = 0; k < key.size(); ++k) {
    const Field field = fieldByName(key[k]);
    const std::string param = "key" + std::to_string(k);
    if (field.isNull()) remove.setNull(param);
    else remove.setString(param, field.asString());
  }
  // The delete goes through execSQL, so it is counted in statementsRunSoFar. It runs before
  // refresh() rereads the rows and clamps the cursor.
  remove.execSQL();
  refresh();
}

// ---- running a statement -----------------------------------------------------------

std::shared_ptr<const Query::Result> Query::readFromDatabase() {
  auto result = std::make_shared<Result>();
  run(true, result.get());
  return result;
}

// The database is asked directly unless the query is marked shared, the connection reads at a
// content version and the statement is a plain read.
std::shared_ptr<const Query::Result> Query::read() {
  const std::optional<std::uint64_t>& version = connection_.readsAtVersion();
  if (!shared_ || !version || leavesState_) return readFromDatabase();
  // The same statement with the same values on the same database.
  const ConnectionSettings& where = connection_.settings();
  // The key holds the server, port, database, the "?" text and each value in "?" order, tagged by
  // kind. Texts carry their length, so the text "x\nn" gives "\nt3:x\nn" and cannot be read as "x"
  // followed by a NULL.
  std::string key = where.host + ":" + std::to_string(where.port) + "/" + where.database + "\n" + statement_;
  for (std::size_t index : order_) {
    const Param& p = *params_[index];
    if (p.kind == Param::Kind::Unset) return readFromDatabase();  // which says what is missing
    key += p.kind == Param::Kind::Integer ? "\ni" + std::to_string(p.integer)
         : p.kind == Param::Kind::Text    ? "\nt" + std::to_string(p.text.size()) + ":" + p.text
                                          : std::string("\nn");
  }
  SharedReads& shared = SharedReads::process();
  // A found result is handed out as it is, shared with other queries rather than copied, which is
  // why result_ points to const.
  if (auto kept = shared.find(*version, key)) return kept;
  std::shared_ptr<const Result> result = readFromDatabase();
  shared.keep(*version, key, result);
  return result;
}

// Each "?" gets its own bind, so a parameter used twice is bound twice. The binds point into
// params_ and lengths, which must stay unchanged until execution returns.
void Query::run(bool wantRows, Result* result) {
  // Value-initialised, so the fields a bind does not set (is_null, flags and, for integers,
  // length) start at zero.
  std::vector<MYSQL_BIND> inputs(order_.size());
  std::vector<unsigned long> lengths(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) {
    Param& p = *params_[order_[i]];
    MYSQL_BIND& b = inputs[i];
    switch (p.kind) {
      case Param::Kind::Unset:
        throw Error(name_ + ": No value for parameter '" + p.name + "'");
      case Param::Kind::Integer:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &p.integer;
        break;
      case Param::Kind::Text:
        lengths[i] = p.text.size();
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = p.text.data();
        b.buffer_length = p.text.size();
        b.length = &lengths[i];
        break;
      case Param::Kind::Null:
        b.buffer_type = MYSQL_TYPE_NULL;
        break;
    }
  }

  Connection::Statement handle;
  MYSQL_STMT* statement = nullptr;
  std::optional<Failure> failure;
  MYSQL_RES* meta = nullptr;

  // Every client-library failure below is only noted: the statement's buffers must be
  // released before the connection (and with it the statement) may be dropped.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // When handle.kept, the statement is only bound and executed. Otherwise
    // mariadb_stmt_execute_direct sends it with its values, prepared in the same round trip.
    handle = connection_.statement(statement_, leavesState_);
    statement = handle.handle;
    failure.reset();
    if (handle.kept) {
      if (!inputs.empty() && mysql_stmt_bind_param(statement, inputs.data()))
        failure = statementFailure(statement);
      if (!failure && mysql_stmt_execute(statement)) failure = statementFailure(statement);
    } else {
      // Prepared and executed in one round trip; the client library must be told how
      // many parameters to send before the server has said how many there are.
      unsigned int count = static_cast<unsigned int>(inputs.size());
      mysql_stmt_attr_set(statement, STMT_ATTR_PREBIND_PARAMS, &count);
      if (!inputs.empty() && mysql_stmt_bind_param(statement, inputs.data()))
        failure = statementFailure(statement);
      if (!failure && mariadb_stmt_execute_direct(statement, statement_.data(), statement_.size()))
        failure = statementFailure(statement);
    }
    // A table changed since the statement was prepared and its result has other columns
    // now: the statement is prepared again to learn them.
    if (!failure || failure->code != CR_NEW_STMT_METADATA || !handle.kept || attempt == 1) break;
    // Only a kept statement retries, at most once: its result is released and the connection
    // forgets it, so the second pass gets it prepared afresh.
    mysql_stmt_free_result(statement);
    connection_.forget(statement_);
  }
  // Only statements without a result set have no metadata, and only those report affected rows, so
  // a select leaves rowsAffected at 0.
  if (!failure) meta = mysql_stmt_result_metadata(statement);
  rowsAffected_ = !failure && !meta ? static_cast<std::uint64_t>(mysql_stmt_affected_rows(statement)) : 0;
  // The whole result is stored on the client before any row is copied.
  if (!failure && meta && mysql_stmt_store_result(statement)) failure = statementFailure(statement);

  if (!failure && meta && wantRows) {
    const unsigned count = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    struct Column {
      // Every non-temporal column is fetched as text into a 256-byte buffer, and a longer value
      // shows itself by a length above that.
      std::vector<char> buffer = std::vector<char>(256);
      MYSQL_TIME time{};
      unsigned long length = 0;
      my_bool null = 0;
      my_bool truncated = 0;
    };
    std::vector<Column> columns(count);
    std::vector<MYSQL_BIND> outputs(count);
    for (unsigned c = 0; c < count; ++c) {
      result->columns.emplace_back(fields[c].name, fields[c].name_length);
      // Only DATETIME and TIMESTAMP count as date and time here, not DATE or TIME.
      result->dateTimes.push_back(fields[c].type == MYSQL_TYPE_DATETIME ||
                                  fields[c].type == MYSQL_TYPE_TIMESTAMP);
      MYSQL_BIND& b = outputs[c];
      if (isTemporal(fields[c].type)) {
        b.buffer_type = fields[c].type;
        b.buffer = &columns[c].time;
        b.buffer_length = sizeof(MYSQL_TIME);
      } else {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = columns[c].buffer.data();
        b.buffer_length = columns[c].buffer.size();
      }
      b.length = &columns[c].length;
      b.is_null = &columns[c].null;
      b.error = &columns[c].truncated;
    }
    if (mysql_stmt_bind_result(statement, outputs.data())) failure = statementFailure(statement);
    while (!failure) {
      // mysql_stmt_fetch returns 0 for a row, 1 for an error, MYSQL_NO_DATA at the end and
      // MYSQL_DATA_TRUNCATED when a value did not fit. The last is taken as a row, and the length
      // check below fetches those values whole.
      const int status = mysql_stmt_fetch(statement);
      if (status == MYSQL_NO_DATA) break;
      if (status == 1) { failure = statementFailure(statement); break; }
      // Each row starts as count empty optionals, so a NULL column stays unset when the loop skips
      // it.
      auto& row = result->rows.emplace_back(count);
      for (unsigned c = 0; c < count && !failure; ++c) {
        Column& col = columns[c];
        if (col.null) continue;
        if (isTemporal(fields[c].type)) {
          row[c] = formatTemporal(col.time, fields[c].type, fields[c].decimals);
        } else if (col.length <= col.buffer.size()) {
          row[c] = std::string(col.buffer.data(), col.length);
        } else {
          // Long texts are fetched again in full rather than giving every column a
          // buffer as large as the largest value.
          std::string whole(col.length, '\0');
          MYSQL_BIND again{};
          unsigned long length = 0;
          again.buffer_type = MYSQL_TYPE_STRING;
          again.buffer = whole.data();
          again.buffer_length = whole.size();
          again.length = &length;
          if (mysql_stmt_fetch_column(statement, &again, c, 0)) failure = statementFailure(statement);
          row[c] = std::move(whole);
        }
      }
    }
  }
  // Both results are released before fail() hears of a failure. fail() gets the statement itself
  // only when it was not kept.
  if (meta) mysql_free_result(meta);
  mysql_stmt_free_result(statement);
  if (failure) connection_.fail(failure->code, failure->message, handle.kept ? nullptr : statement);
  connection_.done(statement_, handle);
  // A select run for rows that returned no result set throws only after done() has taken the
  // handle back.
  if (wantRows && !meta) throw Error(name_ + ": the statement returned no result set");
}

}  // namespace data
