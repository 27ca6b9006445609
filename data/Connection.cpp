#include "data/Connection.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "data/Link.h"
#include "data/Pool.h"
#include "data/Query.h"
#include "settings/Settings.h"

namespace data {

namespace {

// The client library initialises global state on first use; doing it once here keeps
// sessions opened on several threads at the same moment from racing on it.
void initialiseClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (mysql_library_init(0, nullptr, nullptr) != 0)
      throw Error("The MariaDB client library could not be initialised");
  });
}

// The reason a plain TCP connection to the server's address fails (an errno), or 0.
int tcpConnectFailure(const ConnectionSettings& s) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(s.port);
  if (getaddrinfo(s.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return 0;
  int reason = 0;
  const int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd >= 0) {
    timeval timeout{static_cast<time_t>(s.connectTimeoutSeconds), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) reason = errno;
    ::close(fd);
  }
  freeaddrinfo(found);
  return reason;
}

// With a connect time-out the client library connects without blocking and then reports
// the errno of its first step (EINPROGRESS) rather than why the connection failed; the
// user needs the real reason, such as 111 for a server that is not listening.
std::string connectFailure(const ConnectionSettings& s, unsigned code, const std::string& message) {
  const std::string inProgress = "(" + std::to_string(EINPROGRESS) + ")";
  const bool refused = code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR;
  if (!refused || s.host.empty() || !message.ends_with(inProgress)) return message;
  const int reason = tcpConnectFailure(s);
  if (reason == 0) return message;
  return message.substr(0, message.size() - inProgress.size()) + "(" + std::to_string(reason) + ")";
}

}  // namespace

ConnectionSettings ConnectionSettings::fromEnvironment() {
  ConnectionSettings s;
  s.host = settings::text("QUORVEL_DB_HOST", s.host);
  s.database = settings::text("QUORVEL_DB_NAME", s.database);
  s.user = settings::text("QUORVEL_DB_USER", s.user);
  s.password = settings::text("QUORVEL_DB_PASSWORD", s.password);
  s.port = static_cast<unsigned>(settings::number("QUORVEL_DB_PORT", s.port, 1, 65535));
  return s;
}

// ---- Link ---------------------------------------------------------------------------

void Link::open(const ConnectionSettings& settings) {
  if (mysql) return;
  initialiseClientLibrary();
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw Error("Out of memory opening a database connection");
  if (settings.compress) mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
  unsigned timeout = settings.connectTimeoutSeconds;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A silent reconnect would hide the loss from the statement that met it and drop
  // session state without a word; the next statement reopens instead.
  my_bool reconnect = 0;
  mysql_options(m, MYSQL_OPT_RECONNECT, &reconnect);

  const char* host = settings.host.empty() ? nullptr : settings.host.c_str();
  const char* database = settings.database.empty() ? nullptr : settings.database.c_str();
  if (!mysql_real_connect(m, host, settings.user.c_str(), settings.password.c_str(), database,
                          settings.port, nullptr, 0)) {
    const unsigned code = mysql_errno(m);
    const std::string message = connectFailure(settings, code, mysql_error(m));
    mysql_close(m);
    throw Error(message, code);
  }
  mysql = m;
}

void Link::drop() {
  // Closing the connection first detaches its statements, so closing them afterwards
  // only frees memory and sends nothing over a connection that may be dead.
  if (mysql) mysql_close(mysql);
  mysql = nullptr;
  for (auto& [text, statement] : statements) mysql_stmt_close(statement);
  statements.clear();
  dirty = false;
}

// The server's socket then reads as ended, or holds a farewell packet that no statement
// asked for.
bool Link::closedByServer() const {
  if (!mysql) return false;
  const int fd = static_cast<int>(mysql_get_socket(mysql));
  if (fd < 0) return false;
  pollfd watch{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&watch, 1, 0) <= 0) return false;
  return (watch.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Link::clearSessionState() {
  if (!dirty || !mysql) return;
  dirty = false;
  if (mysql_reset_connection(mysql) != 0) {
    drop();
    return;
  }
  // The server forgets the connection's prepared statements with the rest; the client
  // library has already let go of them, so closing them only frees memory.
  for (auto& [text, statement] : statements) mysql_stmt_close(statement);
  statements.clear();
}

// ---- Connection ---------------------------------------------------------------------

Connection::Connection(ConnectionSettings settings)
    : settings_(std::move(settings)), link_(std::make_unique<Link>()) {}

Connection::Connection(std::shared_ptr<Pool> pool)
    : settings_(pool->settings()), pool_(std::move(pool)) {}

Connection::~Connection() { release(); }

Link& Connection::link() {
  if (!link_) link_ = pool_->borrow();
  return *link_;
}

void Connection::open() { handle(); }

void Connection::close() {
  if (pool_) release();
  else dropHandle();
}

void Connection::release() {
  if (pool_ && link_) pool_->giveBack(std::move(link_));
}

bool Connection::connected() const { return link_ && link_->mysql; }

st_mysql* Connection::handle() {
  Link& l = link();
  // A connection the server closed while it lay idle is opened afresh before the next
  // statement, so that statement does not fail for a loss it could not have caused.
  if (l.closedByServer()) l.drop();
  l.open(settings_);
  return l.mysql;
}

void Connection::fail(unsigned code, const std::string& message, st_mysql_stmt* unkept) {
  if (isConnectionLoss(code)) dropHandle();
  if (unkept) mysql_stmt_close(unkept);
  throw Error(message, code);
}

bool Connection::isConnectionLoss(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST ||
         code == CR_SERVER_LOST_EXTENDED || code == ER_CONNECTION_KILLED;
}

void Connection::dropHandle() {
  if (link_) link_->drop();
}

Connection::Statement Connection::statement(const std::string& sql, bool leavesState) {
  MYSQL* m = handle();
  Link& l = *link_;
  if (leavesState) l.dirty = true;
  if (auto found = l.statements.find(sql); found != l.statements.end()) return {found->second, true};
  MYSQL_STMT* fresh = mysql_stmt_init(m);
  if (!fresh) fail(mysql_errno(m), mysql_error(m));
  return {fresh, false};
}

void Connection::done(const std::string& sql, Statement statement) {
  if (statement.kept) return;
  if (link_ && link_->mysql && !link_->seen.insert(sql).second)
    link_->statements.emplace(sql, statement.handle);
  else
    mysql_stmt_close(statement.handle);
}

void Connection::forget(const std::string& sql) {
  if (!link_) return;
  if (auto found = link_->statements.find(sql); found != link_->statements.end()) {
    mysql_stmt_close(found->second);
    link_->statements.erase(found);
  }
}

const std::vector<std::string>& Connection::primaryKey(const std::string& table) {
  if (auto found = primaryKeys_.find(table); found != primaryKeys_.end()) return found->second;
  Query keys(*this, "primaryKey",
             {"select column_name from information_schema.key_column_usage",
              "where table_schema=database() and table_name=:table and constraint_name='PRIMARY'",
              "order by ordinal_position"});
  keys.setString("table", table);
  keys.open();
  std::vector<std::string> columns;
  for (; !keys.eof(); keys.next()) columns.push_back(keys.fieldByName("column_name").asString());
  if (columns.empty()) throw Error("Table '" + table + "' has no primary key");
  return primaryKeys_.emplace(table, std::move(columns)).first->second;
}

}  // namespace data
