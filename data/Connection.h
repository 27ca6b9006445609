#pragma once
// A session's connection to the content database (MariaDB Connector/C).

#include <stdexcept>
#include <string>

struct st_mysql;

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
  std::string user = "root";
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

private:
  ConnectionSettings settings_;
  st_mysql* mysql_ = nullptr;
};

}  // namespace data
