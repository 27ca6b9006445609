// Connections: settings, the server's refusals, and coming back after a lost connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <chrono>
#include <map>
#include <thread>

#include "TestDatabase.h"
#include "data/Query.h"
#include "settings/Settings.h"
#include "tests/data/ErrorOf.h"

namespace {

// These are the five variables ScopedSettings saves, sets or clears.
const char* const settingNames[] = {"QUORVEL_DB_HOST", "QUORVEL_DB_PORT", "QUORVEL_DB_NAME",
                                    "QUORVEL_DB_USER", "QUORVEL_DB_PASSWORD"};

// Sets some QUORVEL_DB_* variables, clears the others, and puts all back afterwards.
class ScopedSettings {
public:
  // Any of the five not named in values is unset. A value given as "" is set to the empty text,
  // which the settings functions read like unset.
  explicit ScopedSettings(const std::map<std::string, std::string>& values) {
    for (const char* name : settingNames) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      if (auto found = values.find(name); found != values.end()) ::setenv(name, found->second.c_str(), 1);
      else ::unsetenv(name);
    }
  }
  // Puts back each variable that was set before and unsets the others, so one test's settings do
  // not reach the next.
  ~ScopedSettings() {
    for (const char* name : settingNames) {
      if (auto found = saved_.find(name); found != saved_.end()) ::setenv(name, found->second.c_str(), 1);
      else ::unsetenv(name);
    }
  }
private:
  std::map<std::string, std::string> saved_;
};

// A loopback port on which nothing listens: one the system just handed out and took back.
unsigned closedPort() {
  // Binding to port 0 on loopback lets the system pick a free port; getsockname reads which one,
  // and closing the socket gives it back with nothing listening on it.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

std::string firstValue(data::Connection& connection, const std::string& sql) {
  data::Query q(connection, "q", {sql});
  q.open();
  // The empty text comes back when the result has no columns; otherwise it is the first row's
  // first value, with NULL read as empty.
  return q.fieldNames().empty() ? "" : q.value(0, 0).value_or("");
}

TEST(ConnectionSettingsTest, EnvironmentOverridesTheBuiltInValues) {
  struct Case {
    std::map<std::string, std::string> environment;
    data::ConnectionSettings expected;
  };
  data::ConnectionSettings builtIn;
  data::ConnectionSettings overridden;
  overridden.host = "db.example";
  overridden.port = 33999;
  overridden.database = "other";
  overridden.user = "editor";
  overridden.password = "pw";
  data::ConnectionSettings portOnly;
  portOnly.port = 3307;
  // Three cases: nothing set gives the built-in values, all five set override them, and an empty
  // host with a port changes only the port.
  const std::vector<Case> cases{
      {{}, builtIn},
      {{{"QUORVEL_DB_HOST", "db.example"}, {"QUORVEL_DB_PORT", "33999"}, {"QUORVEL_DB_NAME", "other"},
        {"QUORVEL_DB_USER", "editor"}, {"QUORVEL_DB_PASSWORD", "pw"}},
       overridden},
      {{{"QUORVEL_DB_PORT", "3307"}, {"QUORVEL_DB_HOST", ""}}, portOnly},
  };
  for (const auto& c : cases) {
    ScopedSettings scoped(c.environment);
    const auto s = data::ConnectionSettings::fromEnvironment();
    EXPECT_EQ(s.host, c.expected.host);
    EXPECT_EQ(s.port, c.expected.port);
    EXPECT_EQ(s.database, c.expected.database);
    EXPECT_EQ(s.user, c.expected.user);
    EXPECT_EQ(s.password, c.expected.password);
    // Compression and the 30-second connect timeout hold in every case, whatever the environment
    // says.
    EXPECT_TRUE(s.compress);
    EXPECT_EQ(s.connectTimeoutSeconds, 30u);
  }
  // These checks pin the built-in values themselves, so changing one shows up here.
  EXPECT_EQ(builtIn.host, "127.0.0.1");
  EXPECT_EQ(builtIn.port, 3306u);
  EXPECT_EQ(builtIn.database, "lentra");
  EXPECT_EQ(builtIn.user, "quorvel");
  EXPECT_EQ(builtIn.password, "kzwp");
}

TEST(ConnectionSettingsTest, APortThatIsNoNumberIsReported) {
  // "abc" is no number, "0" is below 1, "70000" is above 65535, and "33x" has trailing text. Each
  // must raise the same message format from settings::number.
  for (const char* port : {"abc", "0", "70000", "33x"}) {
    ScopedSettings scoped(std::map<std::string, std::string>{{"QUORVEL_DB_PORT", port}});
    try {
      data::ConnectionSettings::fromEnvironment();
      ADD_FAILURE() << "port " << port << " was taken";
    } catch (const settings::Invalid& e) {
      EXPECT_EQ(e.what(), std::string("QUORVEL_DB_PORT must be a whole number from 1 to 65535, not \"") + port + "\"");
    }
  }
}

class ConnectionTest : public ::testing::Test {
protected:
  TestDatabase db;
};

TEST_F(ConnectionTest, RefusalsCarryTheServersMessageAndNeverThePassword) {
  struct Case {
    std::string what;
    std::function<void(data::ConnectionSettings&)> change;
    std::string expectedStart;
  };
  const std::string secret = "wrong-Secret-4711";
  // Each case breaks the settings in one way; the message must begin with the server's own text
  // for that refusal.
  const std::vector<Case> cases{
      {"wrong password", [&](auto& s) { s.password = secret; }, "Access denied for user '" + db.settings().user + "'@"},
      {"unknown database", [](auto& s) { s.database = "qt_no_such_database"; },
       "Unknown database 'qt_no_such_database'"},
      {"nothing listening",
       [&](auto& s) {
         s.host = "127.0.0.1";
         s.port = closedPort();
       },
       "Can't connect to server on '127.0.0.1' (111)"},
  };
  for (const auto& c : cases) {
    auto settings = db.settings();
    c.change(settings);
    data::Connection connection(settings);
    const std::string message = errorOf([&] { connection.open(); });
    EXPECT_EQ(message.rfind(c.expectedStart, 0), 0u) << c.what << ": " << message;
    // Neither the wrong password tried nor the real one may appear in the message.
    EXPECT_EQ(message.find(secret), std::string::npos) << c.what;
    EXPECT_EQ(message.find(db.settings().password), std::string::npos) << c.what;
    // A failed open must leave the connection closed.
    EXPECT_FALSE(connection.connected()) << c.what;
  }
}

TEST_F(ConnectionTest, OpensOnFirstUseWithCompressionAndFullUnicode) {
  data::Connection connection(db.settings());
  // Building a Connection does not connect; the first query does.
  EXPECT_FALSE(connection.connected());
  data::Query status(connection, "status", {"show session status like 'Compression'"});
  status.open();
  EXPECT_TRUE(connection.connected());
  EXPECT_EQ(status.fieldByName("value").asString(), "ON");
  EXPECT_EQ(firstValue(connection, "select @@character_set_client"), "utf8mb4");
  EXPECT_EQ(firstValue(connection, "select @@character_set_results"), "utf8mb4");
  EXPECT_EQ(firstValue(connection, "select database()"), db.name());
  connection.close();
  EXPECT_FALSE(connection.connected());
  // After close, the next query opens the connection again on its own.
  EXPECT_EQ(firstValue(connection, "select 'again'"), "again");
}

TEST_F(ConnectionTest, AConnectionClosedWhileIdleIsOpenedAfreshBeforeTheNextStatement) {
  // Both passes kill the connection while it sits idle: once after the statement has run twice and
  // is kept, once with it never run.
  for (bool preparedBefore : {true, false}) {
    SCOPED_TRACE(preparedBefore ? "statement run before" : "statement never run");
    data::Connection victim(db.settings());
    data::Connection other(db.settings());
    const std::string id = firstValue(victim, "select connection_id()");
    data::Query count(victim, "storyCount", {"select count(*) as n from story where type_id=:t"});
    count.setInteger("t", 1);
    // Twice: the statement of a text run once is not kept.
    for (int i = 0; preparedBefore && i < 2; ++i) {
      count.open();
      count.close();
    }
    // The kill comes from a second connection, because a connection cannot kill itself and then go
    // on to use it.
    data::Query kill(other, "kill", {"kill " + id});
    kill.execSQL();
    // The server's farewell reaches the idle socket; give it a moment to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    count.open();
    EXPECT_EQ(count.fieldByName("n").asString(), *db.scalar("select count(*) from story where type_id=1"));
    // A new connection_id shows that a fresh connection was opened rather than the old one reused.
    EXPECT_NE(firstValue(victim, "select connection_id()"), id);
  }
}

TEST_F(ConnectionTest, ALossDuringAStatementFailsThatStatementAndTheNextReopens) {
  data::Connection victim(db.settings());
  data::Connection other(db.settings());
  const std::string id = firstValue(victim, "select connection_id()");
  data::Query slow(victim, "slow", {"select sleep(5) as s"});
  // sleep(5) keeps the statement running; the kill arrives about 300 ms in, while the statement is
  // still waiting.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    data::Query kill(other, "kill", {"kill " + id});
    kill.execSQL();
  });
  try {
    slow.open();
    // The thread is joined on both paths; a std::thread destroyed while still joinable ends the
    // program.
    killer.join();
    FAIL() << "a connection killed during a statement gave no error";
  } catch (const data::Error& e) {
    killer.join();
    EXPECT_TRUE(data::Connection::isConnectionLoss(e.code())) << e.code() << " " << e.what();
  }
  // A statement that failed this way must not leave the query open.
  EXPECT_FALSE(slow.isOpen());
  EXPECT_NE(firstValue(victim, "select connection_id()"), id);
}

TEST_F(ConnectionTest, AStatementRunOnceIsClosedAndOneThatComesAgainIsKept) {
  data::Connection connection(db.settings());
  // Statements this connection has closed on the server; the first reading is itself a
  // statement run once, so the count settles from the second reading on.
  auto closed = [&] {
    data::Query q(connection, "status", {"show session status like 'Com_stmt_close'"});
    q.open();
    return std::stoi(q.fieldByName("value").asString());
  };
  // The first reading is thrown away. Its text runs once and is closed; from the second reading on
  // the same text comes again, is kept, and adds no close.
  closed();
  const int before = closed();
  data::Query count(connection, "storyCount", {"select count(*) as n from story where type_id=:t"});
  count.setInteger("t", 1);
  count.open();
  count.close();
  // One close for the count query, whose text has run once so far.
  EXPECT_EQ(closed(), before + 1);
  // The same text three more times on this connection is kept, so the count of closes stays where
  // it was.
  for (int i = 0; i < 3; ++i) {
    count.open();
    EXPECT_EQ(count.fieldByName("n").asString(), *db.scalar("select count(*) from story where type_id=1"));
    count.close();
  }
  EXPECT_EQ(closed(), before + 1);
}

TEST_F(ConnectionTest, SessionsEachHaveTheirOwnConnection) {
  data::Connection first(db.settings());
  data::Connection second(db.settings());
  // Two Connection objects with the same settings get separate server connections, each with its
  // own id.
  EXPECT_NE(firstValue(first, "select connection_id()"), firstValue(second, "select connection_id()"));
}

}  // namespace
