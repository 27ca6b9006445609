// Readers who only read hold no session: the front page's start answer for a size and path is
// the same for all of them while the content stays the same, and the session is made on a
// reader's first event from that same start, so that the event finds the page the reader sees.

#include <set>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "front/Main.h"
#include "tests/site/SiteFixture.h"
#include "web/Metrics.h"
#include "web/Server.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using Json = web::Json;

// A reader from the outside world: no loopback, so no local editing.
const char* const kReader = "203.0.113.5";

Json eventOf(const std::string& id, const std::string& name, Json params = Json::object()) {
  return {{"id", id}, {"name", name}, {"params", std::move(params)}};
}

// The body a reader's page sends with its first event.
std::string firstEventBody(const Json& drawnAnswer, int width, int height, const std::string& path, Json ev,
                           Json values = Json::array()) {
  return Json{{"width", width}, {"height", height}, {"path", path}, {"drawn", drawnAnswer.at("drawn")},
              {"seq", 1}, {"values", std::move(values)}, {"event", std::move(ev)}}.dump();
}

bool opensMainForm(const Json& answer) {
  for (const Json& change : answer.at("changes"))
    if (change.value("op", "") == "form" && change["form"].value("id", "") == "MainForm") return true;
  return false;
}

}  // namespace

class ReaderStart : public SiteTest {
protected:
  Json readerStart(int width, int height, const std::string& path) {
    web::Engine::ReaderStart start = engine->readerStart(width, height, path);
    EXPECT_TRUE(start.keep);
    return Json::parse(start.body);
  }
  Json startWith(const std::string& body, const std::string& address = kReader) {
    Json answer = Json::parse(engine->start(body, web::SessionOrigin{address, false}));
    sessionId = answer.value("session", "");
    seq = answer.value("seq", 0);
    return answer;
  }
};

// The answer is what a session's start gives a reader, key for key, and makes no session.
TEST_F(ReaderStart, IsASessionsStartWithoutTheSession) {
  struct Case {
    int width, height;
    std::string path;
  } cases[] = {{1443, 900, "/"}, {800, 600, "/"}, {1443, 900, "/story/1"}, {1443, 900, "/story/999999"}};
  std::set<std::string> tags;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.path);
    const std::size_t sessions = engine->sessionCount();
    Json reader = readerStart(c.width, c.height, c.path);
    EXPECT_EQ(engine->sessionCount(), sessions);
    EXPECT_FALSE(reader.contains("session"));
    EXPECT_EQ(reader.at("seq"), 0);
    EXPECT_EQ(reader.at("drawn"), web::startTag(reader.at("changes").dump()));
    EXPECT_EQ(readerStart(c.width, c.height, c.path), reader) << "the same key gives the same answer";
    Json session = Json::parse(engine->start(
        Json{{"width", c.width}, {"height", c.height}, {"path", c.path}}.dump(), web::SessionOrigin{kReader, false}));
    EXPECT_EQ(session.at("changes"), reader.at("changes"));
    tags.insert(reader.at("drawn").get<std::string>());
  }
  EXPECT_EQ(tags.size(), std::size(cases)) << "each key has a page of its own";
}

// The first event makes the session from the reader's start: the page drawn is not sent again
// unless it is no longer the one this session starts with, and then it goes first.
TEST_F(ReaderStart, TheFirstEventMakesTheSessionFromTheSameStart) {
  struct Case {
    const char* what;
    std::string address;
    std::string changeBetween;  // SQL run between the reader's start and the first event
    bool tagAsDrawn;
    bool pageSentAgain;
  } cases[] = {
      {"the same content", kReader, "", true, false},
      {"the breaking line changed", kReader, "update setup set breakingnews = 'Moved on meanwhile'", true, true},
      {"a tag that is not the page's", kReader, "", false, true},
      {"a browser the site shows its editing to", "127.0.0.1", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("update setup set breakingnews = 'Readers read'");
    Json drawn = readerStart(1443, 900, "/");
    if (!c.tagAsDrawn) drawn["drawn"] = "0000000000000000-1";
    if (!c.changeBetween.empty()) db.exec(c.changeBetween);
    Json answer = startWith(firstEventBody(drawn, 1443, 900, "/", eventOf("MainForm", "navigate", {{"path", "/story/1"}})),
                            c.address);
    ASSERT_FALSE(sessionId.empty()) << answer.dump();
    EXPECT_EQ(answer.at("seq"), 1);
    EXPECT_EQ(opensMainForm(answer), c.pageSentAgain);
    if (c.pageSentAgain) EXPECT_EQ(answer["changes"][0].value("op", ""), "form") << "the page goes first";
    if (!c.changeBetween.empty()) EXPECT_NE(answer.dump().find("Moved on meanwhile"), std::string::npos);
    // The event ran after the start, on the session's page: the story is open.
    EXPECT_EQ(propsSet(answer, "MainForm.panStory").value("visible", false), true) << answer.dump();
    inSession([] { EXPECT_TRUE(MainForm()->panStory->Visible()); });
    // A retry of the first event is answered from memory; the session goes on from seq 2.
    Json remembered = answer;
    remembered.erase("session");
    EXPECT_EQ(Json::parse(engine->event(Json{{"session", sessionId}, {"seq", 1}}.dump())), remembered);
    seq = 1;
    EXPECT_EQ(propsSet(click("MainForm.btnStoryBack"), "MainForm.panFront").value("visible", false), true);
    engine->endAllSessions();
  }
}

// Over HTTP: GET /api/start answers readers from memory with validators and no session; a
// browser that needs a session at once gets one; building counts toward the page budget.
class ReaderStartOverHttp : public SiteTest {
protected:
  struct Reply {
    int status = 0;
    std::string body;
    http::fields headers;
  };

  void SetUp() override {
    server->localEditing = false;
    server->Port = 0;
    server->BindAddress = "127.0.0.1";
    server->PageBuildsPerMinute = 3;
    httpServer = std::make_unique<web::Server>(*server, *engine);
  }
  void TearDown() override { httpServer.reset(); }

  Reply get(const std::string& target, std::vector<std::pair<http::field, std::string>> headers = {},
            http::verb method = http::verb::get, const std::string& body = "") {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), httpServer->port()));
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    Reply reply{res.result_int(), res.body(), {}};
    for (const auto& field : res) reply.headers.insert(field.name_string(), field.value());
    return reply;
  }

  static double startsBuilt() {
    const std::string text = web::Metrics::process().text(), name = "\nquorvel_reader_starts_built_total ";
    const std::size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::stod(text.substr(at + name.size()));
  }

  std::unique_ptr<web::Server> httpServer;
};

TEST_F(ReaderStartOverHttp, ReadersHoldNoSessionUntilTheyAct) {
  const std::string target = "/api/start?width=1443&height=900&path=%2F";
  Reply first = get(target);
  ASSERT_EQ(first.status, 200) << first.body;
  Json answer = Json::parse(first.body);
  EXPECT_FALSE(answer.contains("session"));
  EXPECT_TRUE(opensMainForm(answer));
  const std::string etag(first.headers[http::field::etag]);
  EXPECT_EQ(etag, "W/\"" + web::startTag(first.body) + "\"");
  EXPECT_EQ(first.headers[http::field::cache_control], "no-cache");

  // Answered from memory, built no more while the content stays the same; 304 for the tag.
  const double built = startsBuilt();
  for (int reader = 0; reader < 5; ++reader) EXPECT_EQ(get(target).body, first.body);
  EXPECT_EQ(startsBuilt(), built);
  EXPECT_EQ(get(target, {{http::field::if_none_match, etag}}).status, 304);
  EXPECT_EQ(engine->sessionCount(), 0u);

  // The first event makes the one session.
  Reply acted = get("/api/start", {}, http::verb::post,
                    firstEventBody(answer, 1443, 900, "/", eventOf("MainForm", "navigate", {{"path", "/story/1"}})));
  ASSERT_EQ(acted.status, 200) << acted.body;
  EXPECT_FALSE(opensMainForm(Json::parse(acted.body))) << "the page drawn is not sent again";
  EXPECT_EQ(engine->sessionCount(), 1u);
}

TEST_F(ReaderStartOverHttp, BrowsersThatNeedASessionGetOneAtOnce) {
  struct Case {
    const char* what;
    std::string target;
    std::string cookie;
  } cases[] = {
      {"the editor's address", "/api/start?width=1443&height=900&path=%2Fedit", ""},
      {"a kept sign-in", "/api/start?width=1443&height=900&path=%2F", "quorvel_keep=abc"},
  };
  std::size_t sessions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<http::field, std::string>> headers;
    if (!c.cookie.empty()) headers.push_back({http::field::cookie, c.cookie});
    Reply reply = get(c.target, headers);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(Json::parse(reply.body).contains("session"));
    EXPECT_EQ(reply.headers[http::field::cache_control], "no-store");
    EXPECT_EQ(engine->sessionCount(), ++sessions);
  }
}

// Each start nobody asked for yet costs the database: one address has only so many built a
// minute, and past that 429 with the page that says when to try again; kept ones still come.
TEST_F(ReaderStartOverHttp, BuildingCountsTowardTheAddressesPageBudget) {
  for (int width : {1000, 1001, 1002}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(get("/api/start?width=" + std::to_string(width) + "&height=700&path=%2F").status, 200);
  }
  Reply refused = get("/api/start?width=1003&height=700&path=%2F");
  EXPECT_EQ(refused.status, 429);
  EXPECT_FALSE(refused.headers[http::field::retry_after].empty());
  EXPECT_TRUE(Json::parse(refused.body).contains("exception"));
  EXPECT_EQ(get("/api/start?width=1001&height=700&path=%2F").status, 200);
  EXPECT_EQ(engine->sessionCount(), 0u);
}
