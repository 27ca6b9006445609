#pragma once
// A session's connection to the content database (MariaDB Connector/C).

#include <map>
#include <set>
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

class Connection {
public:
  explicit Connection(ConnectionSettings settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the connection when it is not open (does nothing otherwise). A connection
  // that was lost is opened afresh here, so the statement after a loss works again.
  void open();
  void close();
  bool connected() const;
  const ConnectionSettings& settings() const { return settings_; }

  // For the query layer: the open handle (opens first), and the report of an error
  // that the client library gave for this connection.
  st_mysql* handle();
  [[noreturn]] void fail(unsigned code, const std::string& message);

  // The prepared statement for this text, prepared on first use and kept until the
  // connection closes; a statement the server rejects raises its error.
  st_mysql_stmt* prepared(const std::string& sql);
  // Closes the prepared statement for this text, e.g. when its result columns changed.
  void forget(const std::string& sql);
  // The caller has run the statement and read its result. The first time, the statement
  // is closed, as most texts run once per connection (a session's setup, its theme) and
  // each statement holds buffers; a text that comes again is kept from then on.
  void finished(const std::string& sql);

  // The primary-key columns of a table of the open database, asked of the server once.
  const std::vector<std::string>& primaryKey(const std::string& table);

  // Errors after which the connection is gone and must be opened afresh.
  static bool isConnectionLoss(unsigned code);

private:
  void dropHandle();
  bool closedByServer() const;
  // A connection the server closed while it lay idle is opened afresh before the next
  // statement, so that statement does not fail for a loss it could not have caused.
  void reopenIfClosedByServer();

  ConnectionSettings settings_;
  st_mysql* mysql_ = nullptr;
  std::map<std::string, st_mysql_stmt*> statements_;
  std::set<std::string> ranOnce_;
  std::map<std::string, std::vector<std::string>> primaryKeys_;
};

}  // namespace data
