// The HTTP server on a free port of the loopback address, spoken to over real sockets.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include "tests/web/HttpFixture.h"
#include "tests/web/TestPage.h"
#include "web/HttpText.h"
#include "web/PropertyDefaults.h"
#include "web/Server.h"
#include "web/SharedText.h"
#include "web/StaticFiles.h"

namespace testsite {
namespace {

// The page at "/" must carry the test module's title and colour, load the runtime as a module
// script with its stylesheet, and hold a JSON config block with the connection messages; the
// nosniff header comes with it.
TEST_F(HttpTest, TheLoaderPageLoadsTheRuntime) {
  HttpResponse res = get("/");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff");
  const std::string& html = res.body();
  for (const char* part :
       {"<title>Quorvel test page</title>", "#004080", ">Loading...</div>",
        "<script type=\"module\" src=\"/client/main.js\"></script>", "/client/runtime.css", "id=\"quorvel-config\"",
        "\"connectionError\":\"Connection Error\"", "\"retry\":\"Retrying...\"",
        "\"unavailable\":\"Communication Error\""})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  // jQuery is no script of the page: the runtime runs it when a page script first reaches for
  // it, from the address the config block names.
  EXPECT_EQ(html.find("<script src=\"/jquery/"), std::string::npos);
  // The table of property defaults comes once per page load, as the server has it.
  const std::string open = "<script id=\"quorvel-config\" type=\"application/json\">";
  // ASSERT rather than EXPECT: without the opening tag `from` would be npos and adding
  // `open.size()` would wrap, so the test stops here instead.
  std::size_t from = html.find(open);
  ASSERT_NE(from, std::string::npos);
  from += open.size();
  // The JSON is the text between the end of the opening tag and the first "</script>" after it.
  Json config = Json::parse(html.substr(from, html.find("</script>", from) - from));
  // The whole table must equal what `web::propertyDefaults()` gives; the next line spot-checks one
  // entry so that an empty table on both sides cannot pass unnoticed.
  EXPECT_EQ(config["defaults"], web::propertyDefaults());
  EXPECT_EQ(config["defaults"]["visible"], true);
  EXPECT_EQ(config["jquery"], "/jquery/jquery.min.js");
}

// "feed" names no started session, yet the answer is still 200 JSON: the refusal travels as HTML
// in its "invalid" member, for the page to show.
TEST_F(HttpTest, AnUnknownSessionGetsTheInvalidSessionPage) {
  HttpResponse res = request(http::verb::post, "/api/event", R"({"session":"feed","seq":1})");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(res, "Content-Type"), "application/json; charset=utf-8");
  std::string html = Json::parse(res.body())["invalid"];
  EXPECT_NE(html.find("Invalid session or session Timeout."), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/\">Restart application</a>"), std::string::npos);
}

TEST_F(HttpTest, ASessionRunsOverHttpAndKnowsWhereItCameFrom) {
  HttpResponse started = request(http::verb::post, "/api/start", R"({"width":900,"height":600})", {{"X-Forwarded-For", "10.1.2.3"}});
  Json answer = Json::parse(started.body());
  std::string id = answer["session"];
  auto session = engine->find(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->origin().remoteAddress, "127.0.0.1");
  EXPECT_TRUE(session->origin().forwarded);

  // seq 1 is the first event of the new session; clicking MainForm.sbMessage makes the server set
  // the text the next line reads back.
  Json event = {{"session", id}, {"seq", 1}, {"event", {{"id", "MainForm.sbMessage"}, {"name", "click"}}}};
  Json clicked = Json::parse(request(http::verb::post, "/api/event", event.dump()).body());
  EXPECT_EQ(clicked["changes"][0]["text"], "Hello from the server");

  // The name is decoded from the query: both "%20" and "+" become a space, so "my%20notes+1.txt"
  // arrives as "my notes 1.txt".
  std::string upload = "/api/upload?session=" + id + "&seq=2&control=MainForm.upFile&name=my%20notes+1.txt";
  HttpResponse uploaded = request(http::verb::post, upload, std::string(9000, 'u'));
  EXPECT_EQ(uploaded.result(), http::status::ok);
  EXPECT_EQ(Json::parse(uploaded.body())["changes"][0]["text"], uploadMessage("my notes 1.txt", 9000));

  // 10001 bytes is past the limit the 9000-byte upload stayed within, so this one is answered 413
  // with an "uploadError" member.
  std::string tooLarge = "/api/upload?session=" + id + "&seq=3&control=MainForm.upFile&name=big.bin";
  HttpResponse refused = request(http::verb::post, tooLarge, std::string(10001, 'u'));
  EXPECT_EQ(refused.result(), http::status::payload_too_large);
  EXPECT_TRUE(Json::parse(refused.body()).contains("uploadError"));
  // An empty temp folder shows that the refused body left no file behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "temp"));
}

// One of several servers of a site: its name on every answer and in its sessions' ids, the
// session's id in an event's address checked against the body's, and only its own upload
// leftovers cleared from a temp folder it may share with the others.
TEST_F(HttpTest, ARoutedServerNamesItselfAndChecksTheAddressedSession) {
  // The server was made with a reference to the engine, so it goes first.
  server.reset();
  engine.reset();
  // Of these five names only "upload-a1-" plus 32 characters plus ".part" belongs to route a1 and
  // goes; another route, no route, a short random part or no ".part" keep the file.
  const std::string random(32, 'c');
  const std::vector<std::pair<std::string, bool>> leftovers = {
      {"upload-a1-" + random + ".part", false}, {"upload-b2-" + random + ".part", true},
      {"upload-" + random + ".part", true},     {"upload-a1-x.part", true}, {"upload-a1-" + random, true}};
  for (const auto& [name, stays] : leftovers) write("temp/" + name, "left over");
  module.Route = "a1";
  engine = std::make_unique<web::Engine>(module);
  server = std::make_unique<web::Server>(module, *engine);
  for (const auto& [name, stays] : leftovers) EXPECT_EQ(std::filesystem::exists(folder / "temp" / name), stays) << name;

  HttpResponse started = request(http::verb::post, "/api/start", R"({"width":900,"height":600})");
  EXPECT_EQ(header(started, "X-Quorvel-Instance"), "a1");
  EXPECT_EQ(header(get("/images/pic.png"), "X-Quorvel-Instance"), "a1");
  const std::string id = Json::parse(started.body())["session"];
  // 35 characters are "a1-" followed by 32 lowercase hex digits.
  EXPECT_TRUE(id.size() == 35 && id.starts_with("a1-") &&
              id.find_first_not_of("0123456789abcdef", 3) == std::string::npos) << id;

  auto click = [&](const std::string& target, long long seq) {
    Json event = {{"session", id}, {"seq", seq}, {"event", {{"id", "MainForm.sbMessage"}, {"name", "click"}}}};
    return request(http::verb::post, target, event.dump());
  };
  struct Case {
    std::string address;
    http::status status;
    bool runs;
  } cases[] = {
      {"/api/event?session=b2-" + id.substr(3), http::status::bad_request, false},
      {"/api/event?session=" + id + "x", http::status::bad_request, false},
      {"/api/event?seq=1&session=" + id.substr(0, 34), http::status::bad_request, false},
      {"/api/event?session=" + id, http::status::ok, true},
      {"/api/event?other=1&session=" + id, http::status::ok, true},
      {"/api/event", http::status::ok, true},
  };
  // `seq` is raised before each request and lowered again after a refusal, so the three refused
  // cases all send seq 1, and the three that run send 1, 2 and 3.
  long long seq = 0;
  for (const Case& c : cases) {
    HttpResponse res = click(c.address, ++seq);
    EXPECT_EQ(res.result(), c.status) << c.address;
    Json answer = Json::parse(res.body());
    if (c.runs) {
      EXPECT_EQ(answer["changes"][0]["text"], "Hello from the server") << c.address;
    } else {
      EXPECT_NE(answer.value("invalid", "").find("Restart application"), std::string::npos) << c.address;
      --seq;  // nothing ran: the session still waits for this seq
    }
  }
  // The refused requests did not end the session.
  EXPECT_TRUE(engine->find(id));
}

// Both GETs go over one connection, so the second answer only arrives if the first left the
// connection open; 11 is HTTP/1.1.
TEST_F(HttpTest, ConnectionsAreKeptAliveAndOversizedHeadersRefused) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
  for (int i = 0; i < 2; ++i) {
    http::request<http::empty_body> req{http::verb::get, "/files/sub/ok.txt", 11};
    req.set(http::field::host, "localhost");
    http::write(stream, req);
    beast::flat_buffer buffer;
    HttpResponse res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.body(), "inside");
  }

  // A single 9000-byte header on the same connection is refused with 431 rather than read.
  http::request<http::empty_body> big{http::verb::get, "/", 11};
  big.set("X-Filler", std::string(9000, 'f'));
  http::write(stream, big);
  beast::flat_buffer buffer;
  HttpResponse res;
  http::read(stream, buffer, res);
  EXPECT_EQ(res.result(), http::status::request_header_fields_too_large);
}

// A shared text is served by its name for good: immutable, gzipped when asked, 304 for its
// tag; a name nobody made is not found.
TEST_F(HttpTest, SharedTextsAreServedByNameForGood) {
  // The text ends in "<script>" so the test covers markup served back as plain text with nosniff.
  web::SharedText text = web::shareText(std::string(2000, 's') + "<script>");
  const std::string target = std::string(web::kSharedTextPath) + text->name;
  HttpResponse plain = get(target);
  EXPECT_EQ(plain.result(), http::status::ok);
  EXPECT_EQ(plain.body(), text->text);
  EXPECT_EQ(header(plain, "Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(header(plain, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(plain, "X-Content-Type-Options"), "nosniff");
  // With gzip asked for, the body comes compressed and inflates back to the same text.
  HttpResponse packed = get(target, true);
  EXPECT_EQ(header(packed, "Content-Encoding"), "gzip");
  EXPECT_EQ(inflateGzip(packed.body()), text->text);
  // Sending back the plain answer's ETag gives 304 with no body.
  HttpResponse again = request(http::verb::get, target, "", {{"If-None-Match", header(plain, "ETag")}});
  EXPECT_EQ(again.result(), http::status::not_modified);
  EXPECT_EQ(again.body(), "");
  // All zeros, a real name with an extra character, a path leading out of the folder and an empty
  // name must all give 404.
  for (std::string other : {std::string(32, '0'), text->name + "x", std::string("../client/main.js"), std::string()})
    EXPECT_EQ(get(std::string(web::kSharedTextPath) + other).result(), http::status::not_found) << other;
}

// The bare loader page (a site without a page of its own at "/") is made and gzipped once
// per content version: the same bytes until the version moves, then the page as it now is.
TEST_F(HttpTest, TheLoaderPageIsKeptGzippedPerContentVersion) {
  // Server and engine are rebuilt so that they use the content version this test moves.
  server.reset();
  engine.reset();
  std::uint64_t version = 1;
  module.ContentVersion = [&] { return version; };
  engine = std::make_unique<web::Engine>(module);
  server = std::make_unique<web::Server>(module, *engine);

  const std::string title = module.Title;
  HttpResponse first = get("/", true);
  EXPECT_EQ(header(first, "Content-Encoding"), "gzip");
  const std::string page = inflateGzip(first.body());
  EXPECT_NE(page.find("<title>" + title + "</title>"), std::string::npos);
  EXPECT_EQ(get("/").body(), page) << "the plain page is the gzipped one";

  // The title changes while the version stays 1, so the kept gzip bytes and their ETag still
  // answer.
  module.Title = "Changed since";
  HttpResponse same = get("/", true);
  EXPECT_EQ(same.body(), first.body()) << "kept for its version";
  EXPECT_EQ(request(http::verb::get, "/", "", {{"If-None-Match", header(first, "ETag")}}).result(),
            http::status::not_modified);

  // Moving the version makes the next request build the page anew, with the new title and a new
  // ETag.
  version = 2;
  HttpResponse moved = get("/", true);
  EXPECT_EQ(header(moved, "Content-Encoding"), "gzip");
  EXPECT_NE(inflateGzip(moved.body()).find("<title>Changed since</title>"), std::string::npos);
  EXPECT_NE(header(moved, "ETag"), header(first, "ETag"));
  EXPECT_NE(get("/").body().find("<title>Changed since</title>"), std::string::npos);
}

TEST_F(HttpTest, TheSiteAnswersPathsNoFolderServesWithValidatorsAndNoSession) {
  std::string headline = "First";
  std::vector<std::string> asked;
  // Every path the site is asked for is recorded in `asked`; "/news/1" and "/gone" give a page
  // from slots, "/list.txt" a raw body, anything else no page, which answers 404.
  module.sitePage = [&](const web::SiteRequest& request) -> std::optional<web::SitePage> {
    const std::string& path = request.path;
    asked.push_back(path);
    web::SitePage page;
    if (path == "/news/1" || path == "/gone") {
      page.status = path == "/gone" ? 404 : 200;
      // The slots are, in order, the page language, the title (escaped, so "&" becomes "&amp;"),
      // extra head markup and the body put inside the quorvel-page div.
      page.slots = {"en", headline + " & more", "<meta name=\"description\" content=\"d\">\n", "<h1>" + headline + "</h1>"};
      page.lastModified = 1700000000;
      return page;
    }
    if (path == "/list.txt") {
      page.contentType = "text/plain; charset=utf-8";
      page.body = headline;
      return page;
    }
    return std::nullopt;
  };

  HttpResponse first = get("/news/1");
  EXPECT_EQ(first.result(), http::status::ok);
  for (const std::string& part : {"<html lang=\"en\">", "<title>First &amp; more</title>\n<meta name=\"description\"",
                                  "<div id=\"quorvel-page\"><h1>First</h1></div>", "id=\"quorvel-config\""})
    EXPECT_NE(first.body().find(part), std::string::npos) << part;
  EXPECT_NE(header(first, "Content-Security-Policy"), "");
  EXPECT_EQ(header(first, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(first, "Last-Modified"), web::httpDate(1700000000));
  const std::string etag = header(first, "ETag");
  ASSERT_TRUE(etag.starts_with("W/\"")) << etag;
  EXPECT_EQ(header(get("/news/1"), "ETag"), etag);

  HttpResponse again = request(http::verb::get, "/news/1", "", {{"If-None-Match", etag}});
  EXPECT_EQ(again.result(), http::status::not_modified);
  EXPECT_EQ(again.body(), "");
  // The tag follows the page's content: once the headline changes, the old tag no longer matches
  // and the full page comes back with a new one.
  headline = "Second";
  HttpResponse changed = request(http::verb::get, "/news/1", "", {{"If-None-Match", etag}});
  EXPECT_EQ(changed.result(), http::status::ok);
  EXPECT_NE(header(changed, "ETag"), etag);

  // "*" would match any tag, yet a 404 page still comes back whole.
  HttpResponse gone = request(http::verb::get, "/gone", "", {{"If-None-Match", "*"}});
  EXPECT_EQ(gone.result(), http::status::not_found) << "a missing page is never \"not modified\"";
  EXPECT_NE(gone.body().find("<h1>Second</h1>"), std::string::npos);
  HttpResponse text = get("/list.txt");
  EXPECT_EQ(header(text, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.body(), "Second");
  EXPECT_EQ(get("/other").result(), http::status::not_found);
  EXPECT_EQ(get("/" + std::string(3000, 'a')).result(), http::status::not_found);
  EXPECT_NE(get("/").body().find("id=\"quorvel-config\""), std::string::npos) << "no page for /: the loader page";
  EXPECT_EQ(get("/files/sub/ok.txt").body(), "inside");
  // "/files/..." is answered from the folder without the site being asked.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/files/sub/ok.txt"), 0) << "folders are served first";
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string& p) { return p.size() > 2048; }), 0);
  // Site pages and static files start no session.
  EXPECT_EQ(engine->sessionCount(), 0u);
}

// An empty start body still makes one session, and `stop` ends it.
TEST_F(HttpTest, StopEndsEverySession) {
  request(http::verb::post, "/api/start", "{}");
  EXPECT_EQ(engine->sessionCount(), 1u);
  server->stop();
  EXPECT_EQ(engine->sessionCount(), 0u);
}

}  // namespace
}  // namespace testsite
