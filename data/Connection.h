#pragma once
// A session's connection to the content database (MariaDB Connector/C).

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct st_mysql;
struct st_mysql_stmt;

namespace data {

// Raised for every failure of the database or of the data-access layer; the text is what
// the server (or this layer) said, ready to be shown to a user.
class Error : public std::runtime_error {
public:
  explicit Error(const std::string& message, unsigned code = 0)
      : std::runtime_error(message), code_(code) {}
  unsigned code() const { return code_; }
private:
  unsigned code_;
};

struct ConnectionSettings {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string database = "lentra";
  std::string user = "quorvel";
  std::string password = "kzwp";
  bool compress = true;
  unsigned connectTimeoutSeconds = 30;

  // Built-in values overridden by QUORVEL_DB_HOST, QUORVEL_DB_PORT, QUORVEL_DB_NAME,
  // QUORVEL_DB_USER and QUORVEL_DB_PASSWORD.
  static ConnectionSettings fromEnvironment();
};

class Pool;
struct Link;

class Connection {
public:
  // A connection of its own, open from the first statement until close().
  explicit Connection(ConnectionSettings settings);
  // A connection borrowed from the pool for a request: the first statement (or open())
  // borrows one, release() gives it back, and the next statement borrows again. Everything
  // between those runs in order on one server connection.
  explicit Connection(std::shared_ptr<Pool> pool);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the connection when it is not open (does nothing otherwise). A connection
  // that was lost is opened afresh here, so the statement after a loss works again.
  void open();
  // Closes a connection of its own; gives a borrowed one back.
  void close();
  bool connected() const;
  // The request is over: a borrowed connection goes back to its pool, with the session
  // state of the server's side cleared (user variables, LAST_INSERT_ID ...) when a
  // statement may have left any. A connection of its own stays as it is.
  void release();
  bool pooled() const { return pool_ != nullptr; }
  const ConnectionSettings& settings() const { return settings_; }

  // For the query layer: the open handle (opens first), and the report of an error
  // that the client library gave for this connection.
  st_mysql* handle();
  // A fresh statement (`unkept`) that failed is closed with it.
  [[noreturn]] void fail(unsigned code, const std::string& message, st_mysql_stmt* unkept = nullptr);

  // A statement for this text. One that is `kept` was prepared by an earlier run and is
  // executed as it is; any other is fresh, to be prepared and executed in one round trip
  // (mariadb_stmt_execute_direct) and handed to done() or fail(). `leavesState`: the text
  // may leave something in the server's session that the next borrower must not see.
  struct Statement {
    st_mysql_stmt* handle = nullptr;
    bool kept = false;
  };
  Statement statement(const std::string& sql, bool leavesState);
  // The caller has run the statement and read its result. Most texts run once per
  // connection, and each kept statement holds buffers, so a fresh statement is closed
  // the first time its text runs here; a text that comes again stays prepared.
  void done(const std::string& sql, Statement statement);
  // Closes the kept statement for this text, e.g. when its result columns changed.
  void forget(const std::string& sql);

  // The primary-key columns of a table of the open database, asked of the server once.
  const std::vector<std::string>& primaryKey(const std::string& table);

  // While a version is set, queries marked as shared reads are answered from the process's
  // copy taken at that content version (data/SharedReads.h); none: every query asks the
  // database.
  void readAtVersion(std::optional<std::uint64_t> version) { readsAt_ = version; }
  const std::optional<std::uint64_t>& readsAtVersion() const { return readsAt_; }

  // Errors after which the connection is gone and must be opened afresh.
  static bool isConnectionLoss(unsigned code);

private:
  Link& link();
  void dropHandle();

  ConnectionSettings settings_;
  std::shared_ptr<Pool> pool_;   // none for a connection of its own
  std::unique_ptr<Link> link_;   // borrowed from pool_ during a request
  std::map<std::string, std::vector<std::string>> primaryKeys_;
  std::optional<std::uint64_t> readsAt_;
};

}  // namespace data
