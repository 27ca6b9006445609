// The floor under "new sessions per second": what MariaDB alone allows. Each round is a
// fresh connection (compressed protocol, utf8mb4), then the four statements a new session
// runs, read to the last row, and the connection closed again. `prepared` runs each
// statement as a separate prepare and execute; `text` runs each in one round trip as plain
// text with the value written in, the cheapest a client can do.
//
//   db_floor [clients=16] [count=1000] [seconds=30] [prepared|text]
//
// The server is named by QUORVEL_DB_HOST, QUORVEL_DB_PORT, QUORVEL_DB_NAME,
// QUORVEL_DB_USER and QUORVEL_DB_PASSWORD, as for the server itself.
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A variable that is set but empty also gives the fallback.
std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

struct Settings {
  std::string host = setting("QUORVEL_DB_HOST", "127.0.0.1");
  // atoi yields 0 for text that is not a number, and mysql_real_connect takes port 0 as its
  // default port.
  unsigned port = static_cast<unsigned>(std::atoi(setting("QUORVEL_DB_PORT", "3306").c_str()));
  std::string database = setting("QUORVEL_DB_NAME", "lentra");
  std::string user = setting("QUORVEL_DB_USER", "quorvel");
  std::string password = setting("QUORVEL_DB_PASSWORD", "kzwp");
};

// Runs one statement with at most one integer parameter and reads every row as text.
// Returns the first column of the first row named `wanted` (empty when not asked for).
std::string runStatement(MYSQL* m, const char* sql, const long long* parameter, const char* wanted = nullptr) {
  // Each call prepares, executes, reads and closes its own statement, so nothing is reused between
  // calls or sessions.
  MYSQL_STMT* statement = mysql_stmt_init(m);
  if (!statement) throw std::runtime_error(mysql_error(m));
  // The message is copied before mysql_stmt_close, which frees the statement and its error text.
  // Every fail() call leaves the function by throwing.
  auto fail = [&]() {
    std::string message = mysql_stmt_error(statement);
    mysql_stmt_close(statement);
    throw std::runtime_error(message);
  };
  if (mysql_stmt_prepare(statement, sql, std::strlen(sql))) fail();
  MYSQL_BIND input{};
  if (parameter) {
    input.buffer_type = MYSQL_TYPE_LONGLONG;
    // The bound buffer points at the caller's value, which must live until execute returns.
    input.buffer = const_cast<long long*>(parameter);
    if (mysql_stmt_bind_param(statement, &input)) fail();
  }
  if (mysql_stmt_execute(statement)) fail();
  // Metadata is null for statements with no result set. store_result reads every row to the client
  // before any fetch.
  MYSQL_RES* meta = mysql_stmt_result_metadata(statement);
  if (mysql_stmt_store_result(statement)) fail();
  std::string found;
  if (meta) {
    const unsigned count = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    // Each column is first fetched as text into 256 bytes; lengths[c] reports its full size.
    std::vector<std::vector<char>> buffers(count, std::vector<char>(256));
    std::vector<unsigned long> lengths(count);
    std::vector<my_bool> nulls(count);
    std::vector<MYSQL_BIND> outputs(count);
    int wantedColumn = -1;
    for (unsigned c = 0; c < count; ++c) {
      outputs[c].buffer_type = MYSQL_TYPE_STRING;
      outputs[c].buffer = buffers[c].data();
      outputs[c].buffer_length = buffers[c].size();
      outputs[c].length = &lengths[c];
      outputs[c].is_null = &nulls[c];
      // If two columns share the wanted name, the later one wins.
      if (wanted && std::strcmp(fields[c].name, wanted) == 0) wantedColumn = static_cast<int>(c);
    }
    if (mysql_stmt_bind_result(statement, outputs.data())) fail();
    bool first = true;
    for (int status; (status = mysql_stmt_fetch(statement)) != MYSQL_NO_DATA;) {
      // A fetch result of 1 is an error; any other result, truncation included, goes on to the
      // length check below.
      if (status == 1) fail();
      std::vector<std::string> row(count);
      for (unsigned c = 0; c < count; ++c) {
        if (nulls[c]) continue;
        // A 300-byte title gives lengths[c] = 300 > 256, so the string is sized to 300 and the
        // column is fetched again whole from offset 0.
        if (lengths[c] > buffers[c].size()) {
          row[c].resize(lengths[c]);
          MYSQL_BIND whole{};
          whole.buffer_type = MYSQL_TYPE_STRING;
          whole.buffer = row[c].data();
          whole.buffer_length = lengths[c];
          if (mysql_stmt_fetch_column(statement, &whole, c, 0)) fail();
        } else {
          row[c].assign(buffers[c].data(), lengths[c]);
        }
      }
      // Rows after the first are still read to the end, so the whole result is consumed.
      if (first && wantedColumn >= 0) found = row[wantedColumn];
      first = false;
    }
    mysql_free_result(meta);
  }
  mysql_stmt_close(statement);
  return found;
}

// The same as runStatement in one round trip of the text protocol.
std::string runText(MYSQL* m, const std::string& sql, const char* wanted = nullptr) {
  // A null result with a field count of 0 is a statement without rows. A nonzero count means the
  // rows could not be read.
  if (mysql_real_query(m, sql.data(), sql.size())) throw std::runtime_error(mysql_error(m));
  MYSQL_RES* result = mysql_store_result(m);
  if (!result) {
    if (mysql_field_count(m) != 0) throw std::runtime_error(mysql_error(m));
    return "";
  }
  const unsigned count = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  int wantedColumn = -1;
  for (unsigned c = 0; c < count; ++c)
    if (wanted && std::strcmp(fields[c].name, wanted) == 0) wantedColumn = static_cast<int>(c);
  std::string found;
  bool first = true;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    std::vector<std::string> values(count);
    for (unsigned c = 0; c < count; ++c)
      if (row[c]) values[c].assign(row[c], lengths[c]);
    if (first && wantedColumn >= 0) found = values[wantedColumn];
    first = false;
  }
  mysql_free_result(result);
  return found;
}

// Each call is one whole session: connect with compression, a 30-second connect timeout and
// utf8mb4, run the four statements, close. The theme id read from setup feeds the second
// statement. With no setup row, atoll of the empty string gives 0.
void oneSession(const Settings& s, bool text) {
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw std::runtime_error("mysql_init failed");
  mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
  unsigned timeout = 30;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(), s.port,
                          nullptr, 0)) {
    std::string message = mysql_error(m);
    mysql_close(m);
    throw std::runtime_error(message);
  }
  // Any exception closes the handle and is rethrown, so a failed session does not keep its
  // connection open.
  try {
    if (text) {
      const long long theme = std::atoll(runText(m, "select *\r\nfrom setup;", "theme_id").c_str());
      // theme passed through atoll, so only a number is written into the text.
      runText(m, "select *\r\nfrom theme\r\nwhere theme_id=" + std::to_string(theme) + ";");
      runText(m, "select title, menuindex\r\nfrom menu\r\nwhere menutype_id=1\r\norder by menuindex;");
      runText(m, "select title, frontimg_url, storyindex\r\nfrom story\r\nwhere type_id=1\r\nand active=1\r\norder by storyindex;");
      mysql_close(m);
      return;
    }
    const long long theme = std::atoll(runStatement(m, "select *\r\nfrom setup;", nullptr, "theme_id").c_str());
    runStatement(m, "select *\r\nfrom theme\r\nwhere theme_id=?;", &theme);
    runStatement(m, "select title, menuindex\r\nfrom menu\r\nwhere menutype_id=1\r\norder by menuindex;", nullptr);
    runStatement(m, "select title, frontimg_url, storyindex\r\nfrom story\r\nwhere type_id=1\r\nand active=1\r\norder by storyindex;",
                 nullptr);
  } catch (...) {
    mysql_close(m);
    throw;
  }
  mysql_close(m);
}

// nth_element reorders the caller's vector in place. The index is rounded to the nearest: 1000
// samples at 0.99 give 0.99 × 999 + 0.5 = 989.51, so index 989; at 0.5, index 500.
double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  std::size_t at = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + at, values.end());
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 16;
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 30;
  // Any fourth argument other than exactly "text" selects prepared statements.
  const bool text = argc > 4 && std::strcmp(argv[4], "text") == 0;
  // The library is started once here, before any thread uses it.
  if (mysql_library_init(0, nullptr, nullptr)) {
    std::fprintf(stderr, "db_floor: cannot start the client library\n");
    return 1;
  }
  const Settings settings;
  // next hands out session numbers across threads. A thread stops when count numbers are taken or
  // the deadline has passed, so at most count sessions run. Failed sessions use up numbers too.
  std::atomic<int> next{0}, failures{0};
  std::mutex errorMutex;
  std::string firstError;
  // Each thread writes only its own vector, so timing needs no lock; they are merged after join.
  std::vector<std::vector<double>> latencies(clients);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int me = 0; me < clients; ++me)
    threads.emplace_back([&, me] {
      // Each thread registers with the client library before its first call and releases that
      // state when it ends.
      mysql_thread_init();
      while (Clock::now() < deadline && next.fetch_add(1) < count) {
        const auto t0 = Clock::now();
        try {
          oneSession(settings, text);
          // Only sessions that succeed are timed.
          latencies[me].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } catch (const std::exception& e) {
          ++failures;
          std::lock_guard lock(errorMutex);
          if (firstError.empty()) firstError = e.what();
        }
      }
      mysql_thread_end();
    });
  for (auto& t : threads) t.join();
  // per_second divides successful sessions by the whole wall time, which includes the time spent
  // on failed ones.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  if (!firstError.empty()) std::fprintf(stderr, "db_floor: %d failures, first: %s\n", failures.load(), firstError.c_str());
  std::printf("sessions %zu seconds %.3f per_second %.1f median_ms %.2f p99_ms %.2f failures %d\n", all.size(), elapsed,
              all.size() / elapsed, percentile(all, 0.5), percentile(all, 0.99), failures.load());
  mysql_library_end();
  // The exit status is 1 when no session succeeded.
  return all.empty() ? 1 : 0;
}
