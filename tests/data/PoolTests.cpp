// The pool of connections that sessions borrow for a request: what is held between
// requests, what is replaced, what a borrower may find, and how statements travel.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestDatabase.h"
#include "data/Pool.h"
#include "data/Query.h"
#include "tests/data/ErrorOf.h"

namespace {

using std::chrono::milliseconds;

std::string firstValue(data::Connection& connection, const std::string& sql) {
  data::Query q(connection, "q", {sql});
  q.open();
  return q.value(0, 0).value_or("NULL");
}

class PoolTest : public ::testing::Test {
protected:
  TestDatabase db;
  data::Connection admin{db.settings()};

  std::shared_ptr<data::Pool> pool(std::size_t size, milliseconds wait = milliseconds(2000)) {
    return std::make_shared<data::Pool>(db.settings(), size, wait);
  }

  // Connections the database server has open to this test's database, less those the
  // fixture itself holds (the test database's and this one).
  int serverConnections() {
    return std::stoi(firstValue(admin, "select count(*) from information_schema.processlist where db = '" +
                                           db.name() + "'")) - fixtures_;
  }

private:
  int fixtures_ = std::stoi(firstValue(admin, "select count(*) from information_schema.processlist where db = '" +
                                                  db.name() + "'"));
};

TEST_F(PoolTest, SessionsHoldNoConnectionBetweenRequests) {
  auto shared = pool(4);
  std::vector<std::unique_ptr<data::Connection>> sessions;
  for (int i = 0; i < 6; ++i) sessions.push_back(std::make_unique<data::Connection>(shared));
  // Requests one after another: every session runs its statements, then lets go.
  for (auto& session : sessions) {
    EXPECT_EQ(firstValue(*session, "select count(*) from story"), *db.scalar("select count(*) from story"));
    EXPECT_TRUE(session->connected());
    session->release();
    EXPECT_FALSE(session->connected());
  }
  EXPECT_EQ(serverConnections(), 1);  // the one they took turns on
  EXPECT_EQ(shared->links(), 1u);

  // Requests at the same time each need a connection of their own, up to the pool's size;
  // within a request everything runs on the one it borrowed.
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const std::string id = firstValue(*sessions[i], "select connection_id()");
    EXPECT_EQ(firstValue(*sessions[i], "select connection_id()"), id);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 3u);
  for (auto& session : sessions) session->release();
  EXPECT_EQ(serverConnections(), 3);
  // The pool's last owner closes its connections; the server takes a moment to notice.
  sessions.clear();
  shared.reset();
  for (int i = 0; i < 100 && serverConnections() > 0; ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(serverConnections(), 0);
}

TEST_F(PoolTest, AConnectionKilledWhileInThePoolIsReplacedUnseen) {
  auto shared = pool(1);
  data::Connection session(shared);
  data::Query count(session, "storyCount", {"select count(*) as n from story where type_id=:t"});
  count.setInteger("t", 1);
  // Run twice, so that the statement is kept prepared on the connection that dies.
  for (int i = 0; i < 2; ++i) {
    count.open();
    count.close();
  }
  const std::string id = firstValue(session, "select connection_id()");
  session.release();
  admin.open();
  data::Query kill(admin, "kill", {"kill " + id});
  kill.execSQL();
  for (int i = 0; i < 50 && serverConnections() > 0; ++i) std::this_thread::sleep_for(milliseconds(20));

  count.open();
  EXPECT_EQ(count.fieldByName("n").asString(), *db.scalar("select count(*) from story where type_id=1"));
  EXPECT_NE(firstValue(session, "select connection_id()"), id);
  session.release();
  EXPECT_EQ(shared->links(), 1u);
}

TEST_F(PoolTest, ABorrowerWaitsABoundedTimeThenGetsAClearError) {
  auto shared = pool(1, milliseconds(300));
  data::Connection holder(shared), waiter(shared);
  firstValue(holder, "select 1");
  const std::string message = errorOf([&] { firstValue(waiter, "select 1"); });
  EXPECT_NE(message.find("The database is busy"), std::string::npos) << message;
  EXPECT_NE(message.find("300 ms"), std::string::npos) << message;
  EXPECT_FALSE(waiter.connected());
  EXPECT_EQ(serverConnections(), 1);

  // A connection given back while somebody waits goes to the waiter.
  auto patient = pool(1, milliseconds(10000));
  data::Connection first(patient), second(patient);
  const std::string id = firstValue(first, "select connection_id()");
  std::thread giver([&] {
    std::this_thread::sleep_for(milliseconds(100));
    first.release();
  });
  EXPECT_EQ(firstValue(second, "select connection_id()"), id);
  giver.join();
}

TEST_F(PoolTest, NothingOfOneBorrowerReachesTheNext) {
  db.exec("create table counter (id int auto_increment primary key, note varchar(10))");
  struct Case {
    const char* what;
    std::vector<std::string> statements;  // run by the first borrower
    std::string probe;                    // asked by the next one
    std::string clean;                    // what a fresh connection answers
  } cases[] = {
      {"a user variable", {"set @who = 'first'"}, "select @who", "NULL"},
      {"a variable set by a select", {"select @n := 5 as n"}, "select @n", "NULL"},
      {"the last insert id", {"insert into counter (note) values ('x')"}, "select last_insert_id()", "0"},
      {"a session setting", {"set session sql_mode = 'ANSI_QUOTES'"}, "select @@session.sql_mode like '%ANSI_QUOTES%'", "0"},
      {"a temporary table",
       {"create temporary table story (x int)"}, "select count(*) > 0 from story", "1"},
      {"an open transaction",
       {"start transaction", "insert into counter (note) values ('open')"},
       "select count(*) from counter where note = 'open'", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto shared = pool(1);
    data::Connection first(shared), next(shared);
    const std::string id = firstValue(first, "select connection_id()");
    for (const std::string& sql : c.statements) {
      data::Query q(first, "q", {sql});
      if (sql.rfind("select", 0) == 0) q.open();
      else q.execSQL();
    }
    first.release();
    EXPECT_EQ(firstValue(next, "select connection_id()"), id);  // the same connection
    EXPECT_EQ(firstValue(next, c.probe), c.clean);
    EXPECT_EQ(firstValue(next, "select @@character_set_client"), "utf8mb4");
    next.release();
  }
}

// The server's count of one of this connection's commands, read on the connection itself.
// The reading is a statement too: run it until it is kept, after which each reading adds
// one execution and nothing else.
class Counters {
public:
  explicit Counters(data::Connection& connection)
      : q_(connection, "counters",
           {"select variable_name as name, variable_value as value from information_schema.session_status",
            "where variable_name in ('COM_STMT_PREPARE', 'COM_STMT_EXECUTE', 'COM_STMT_CLOSE', 'QUESTIONS')",
            "order by variable_name"}) {
    for (int i = 0; i < 3; ++i) last_ = read();
  }
  // prepare, execute, close, questions since the last reading (less the reading's own).
  std::vector<long> since() {
    std::vector<long> now = read(), delta;
    for (std::size_t i = 0; i < now.size(); ++i) delta.push_back(now[i] - last_[i]);
    last_ = now;
    delta[1] -= 1;  // the reading's execution
    delta[3] -= 1;  // and the question it was
    return delta;
  }
private:
  std::vector<long> read() {
    q_.close();
    q_.open();
    std::map<std::string, long> byName;
    for (; !q_.eof(); q_.next())
      byName[q_.fieldByName("name").asString()] = std::stol(q_.fieldByName("value").asString());
    return {byName["COM_STMT_PREPARE"], byName["COM_STMT_EXECUTE"], byName["COM_STMT_CLOSE"],
            byName["QUESTIONS"]};
  }
  data::Query q_;
  std::vector<long> last_;
};

TEST_F(PoolTest, AStatementIsPreparedWithItsFirstExecutionAndKeptWhenItComesAgain) {
  auto shared = pool(1);
  data::Connection session(shared);
  Counters counters(session);
  counters.since();
  data::Query count(session, "storyCount", {"select count(*) as n from story where type_id=:t"});
  count.setInteger("t", 1);
  const std::vector<std::vector<long>> expected{
      {1, 1, 1, 1},  // first run: prepared and executed together, then closed
      {1, 1, 0, 1},  // it came again: prepared and executed together, and kept
      {0, 1, 0, 1},  // from then on only executed
      {0, 1, 0, 1},
  };
  for (std::size_t run = 0; run < expected.size(); ++run) {
    count.close();
    count.open();
    EXPECT_EQ(count.fieldByName("n").asString(), *db.scalar("select count(*) from story where type_id=1"));
    EXPECT_EQ(counters.since(), expected[run]) << "run " << run + 1 << " (prepare, execute, close, questions)";
  }
  // Kept statements stay with the pooled connection, not with the session that ran them.
  session.release();
  data::Connection another(shared);
  data::Query again(another, "storyCount", {"select count(*) as n from story where type_id=:t"});
  again.setInteger("t", 1);
  Counters theirs(another);
  theirs.since();
  again.open();
  EXPECT_EQ(theirs.since(), (std::vector<long>{0, 1, 0, 1}));
}

}  // namespace

namespace {

// What a monitor asks of the pool: how many connections requests hold now, and whether the
// database answers within a short wait, whatever the sessions are doing.
TEST_F(PoolTest, AMonitorSeesConnectionsInUseAndWhetherTheDatabaseAnswers) {
  auto shared = pool(2, milliseconds(5000));
  data::Connection first(shared), second(shared);
  EXPECT_EQ(shared->inUse(), 0u);
  EXPECT_TRUE(shared->answers(milliseconds(250)));
  EXPECT_EQ(shared->inUse(), 0u) << "the check gives its connection back";
  firstValue(first, "select 1");
  EXPECT_EQ(shared->inUse(), 1u);
  firstValue(second, "select 1");
  EXPECT_EQ(shared->inUse(), 2u);
  // Every connection is lent: the check waits its own short time, not the pool's five seconds.
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(shared->answers(milliseconds(100)));
  EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(3000));
  first.release();
  second.release();
  EXPECT_EQ(shared->inUse(), 0u);
  EXPECT_TRUE(shared->answers(milliseconds(250)));

  // A database server that is not there.
  data::ConnectionSettings nowhere = db.settings();
  nowhere.port = 1;
  data::Pool gone(nowhere, 2, milliseconds(5000));
  EXPECT_FALSE(gone.answers(milliseconds(250)));
  EXPECT_EQ(gone.inUse(), 0u);
}

}  // namespace
