// The live stream over real sockets: what an open page is told, when, and who is refused.
// The test site's content version is a number the test moves.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/web/TestPage.h"
#include "web/LiveStreams.h"
#include "web/Server.h"

namespace testsite {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Long enough for any machine; a stream that says nothing in this time has failed.
constexpr std::chrono::seconds kGiveUp{20};

// A page's stream as the browser holds it: the raw bytes, read until a text appears.
class Stream {
public:
  Stream(unsigned short port, const std::string& target, const std::string& lastEventId = "") : stream_(ioc_) {
    stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    if (!lastEventId.empty()) request += "Last-Event-ID: " + lastEventId + "\r\n";
    net::write(stream_, net::buffer(request + "\r\n"));
  }

  // Everything received up to and including `text`; empty when the stream closed first.
  std::string readUntil(const std::string& text) {
    while (received_.find(text) == std::string::npos) {
      stream_.expires_after(kGiveUp);
      char piece[4096];
      beast::error_code ec;
      std::size_t n = stream_.read_some(net::buffer(piece), ec);
      if (ec) return "";
      received_.append(piece, n);
    }
    std::size_t end = received_.find(text) + text.size();
    std::string upTo = received_.substr(0, end);
    received_.erase(0, end);
    return upTo;
  }

  // Whether the server closed the stream (reading all that is left).
  bool closedByServer() {
    for (;;) {
      stream_.expires_after(kGiveUp);
      char piece[4096];
      beast::error_code ec;
      stream_.read_some(net::buffer(piece), ec);
      if (ec) return ec == net::error::eof || ec == net::error::connection_reset;
    }
  }

private:
  net::io_context ioc_;
  beast::tcp_stream stream_;
  std::string received_;
};

std::string versionText(int version) {
  return "id: " + std::to_string(version) + "\ndata: " + std::to_string(version) + "\n\n";
}

class LiveTest : public ::testing::Test {
protected:
  std::filesystem::path folder;
  TTestServerModule module;
  std::shared_ptr<std::atomic<std::uint64_t>> version = std::make_shared<std::atomic<std::uint64_t>>(5);
  std::unique_ptr<web::Engine> engine;
  std::unique_ptr<web::Server> server;

  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("quorvel-live-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "temp");
    module.StartPath = folder.string() + "/";
    module.Port = 0;
    module.BindAddress = "127.0.0.1";
    module.ContentVersion = [v = version] { return v->load(); };
  }

  void startServer() {
    engine = std::make_unique<web::Engine>(module);
    server = std::make_unique<web::Server>(module, *engine);
  }

  void TearDown() override {
    server.reset();
    engine.reset();
    std::filesystem::remove_all(folder);
  }

  // A stream at the newest version, once the server knows it: it is told nothing until a change.
  std::unique_ptr<Stream> upToDate() {
    auto stream = std::make_unique<Stream>(server->port(), "/api/live?v=0");
    stream->readUntil(versionText(static_cast<int>(version->load())));
    return std::make_unique<Stream>(server->port(), "/api/live?v=" + std::to_string(version->load()));
  }
};

TEST_F(LiveTest, APageBehindIsToldAtOnceAndAReconnectNamesItsLastVersion) {
  startServer();
  struct Case {
    std::string target, lastEventId;
  };
  // An old v; a v that is no number; a reconnect whose Last-Event-ID is old, whatever v says.
  for (const Case& c : {Case{"/api/live?v=3", ""}, Case{"/api/live?v=banana", ""}, Case{"/api/live?v=5", "4"}}) {
    SCOPED_TRACE(c.target + " " + c.lastEventId);
    Stream stream(server->port(), c.target, c.lastEventId);
    std::string header = stream.readUntil("\r\n\r\n");
    EXPECT_NE(header.find("200 OK"), std::string::npos) << header;
    EXPECT_NE(header.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(header.find("X-Accel-Buffering: no"), std::string::npos);
    EXPECT_EQ(stream.readUntil(versionText(5)).find("data: 3"), std::string::npos);
  }
}

TEST_F(LiveTest, OneChangeReachesEveryOpenPageAsTheSameText) {
  startServer();
  auto first = upToDate();
  auto second = upToDate();
  auto third = upToDate();
  *version = 9;
  for (Stream* stream : {first.get(), second.get(), third.get()}) {
    std::string told = stream->readUntil(versionText(9));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.find("data: 5"), std::string::npos) << told;
  }
  *version = 10;
  EXPECT_FALSE(first->readUntil(versionText(10)).empty());
}

TEST_F(LiveTest, StreamsPastTheAddressLimitAreRefusedAndAClosedOneFreesItsPlace) {
  module.LiveStreamsPerClient = 2;
  startServer();
  auto first = std::make_unique<Stream>(server->port(), "/api/live?v=0");
  Stream second(server->port(), "/api/live?v=0");
  ASSERT_FALSE(first->readUntil(versionText(5)).empty());
  ASSERT_FALSE(second.readUntil(versionText(5)).empty());

  Stream third(server->port(), "/api/live?v=0");
  std::string refusal = third.readUntil("\r\n\r\n");
  EXPECT_NE(refusal.find("429"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Retry-After: 60"), std::string::npos) << refusal;
  EXPECT_TRUE(third.closedByServer());

  // The page that goes gives its place back as soon as the server sees it go.
  first.reset();
  for (;;) {
    Stream again(server->port(), "/api/live?v=0");
    std::string header = again.readUntil("\r\n\r\n");
    ASSERT_FALSE(header.empty());
    if (header.find("200 OK") != std::string::npos) break;
  }
}

TEST_F(LiveTest, TheStartAnswerNamesTheVersionThePageShows) {
  startServer();
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
  http::request<http::string_body> req{http::verb::post, "/api/start", 11};
  req.set(http::field::host, "127.0.0.1");
  req.body() = R"({"width": 1000, "height": 700})";
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  web::Json answer = web::Json::parse(res.body());
  EXPECT_EQ(answer.value("version", 0), 5);
  EXPECT_FALSE(answer.value("session", "").empty());
}

TEST(LiveVersion, TheShownVersionIsReadStrictly) {
  struct Case {
    const char* lastEventId;
    const char* query;
    std::uint64_t shown;
  };
  for (const Case& c : {Case{"", "v=42", 42}, Case{"7", "v=42", 7}, Case{"", "", 0}, Case{"", "v=-1", 0},
                        Case{"", "v=12x", 0}, Case{"", "v=99999999999999999999", 0}, Case{"x", "v=42", 0}}) {
    EXPECT_EQ(web::shownVersionOf(c.lastEventId, c.query), c.shown) << c.lastEventId << " " << c.query;
  }
}

}  // namespace
}  // namespace testsite
