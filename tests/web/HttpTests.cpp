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

#include "tests/web/TestPage.h"
#include "web/HttpText.h"
#include "web/PropertyDefaults.h"
#include "web/Server.h"
#include "web/SharedText.h"
#include "web/StaticFiles.h"

namespace testsite {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using web::Json;
using HttpResponse = http::response<http::string_body>;

std::string inflateGzip(const std::string& data) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END ? out : "<inflate failed>";
}

class HttpTest : public ::testing::Test {
protected:
  std::filesystem::path folder;
  TTestServerModule module;
  std::unique_ptr<web::Engine> engine;
  std::unique_ptr<web::Server> server;

  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("quorvel-http-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    for (const char* sub : {"files/sub", "client", "temp", "images"})
      std::filesystem::create_directories(folder / sub);
    write("files/a512.js", std::string(512, 'a'));
    write("files/a513.js", std::string(513, 'b'));
    write("files/sub/ok.txt", "inside");
    write("files/page.html", "<p>page</p>");
    write("secret.txt", "outside");
    write("client/main.js", "/* runtime */");
    write("images/pic.png", testPicturePng());
    std::filesystem::create_symlink(folder / "secret.txt", folder / "files" / "link.txt");
    module.StartPath = folder.string() + "/";
    module.Port = 0;
    module.BindAddress = "127.0.0.1";
    module.UploadLimit = 10000;
    module.StaticFolders = {{"/images/", "images/"}};
    engine = std::make_unique<web::Engine>(module);
    server = std::make_unique<web::Server>(module, *engine);
  }

  void TearDown() override {
    server.reset();
    engine.reset();
    std::filesystem::remove_all(folder);
  }

  void write(const std::string& path, const std::string& text) {
    std::ofstream(folder / path, std::ios::binary) << text;
  }

  HttpResponse request(http::verb method, const std::string& target, const std::string& body = "",
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  HttpResponse get(const std::string& target, bool gzip = false) {
    return request(http::verb::get, target, "",
                   gzip ? decltype(std::vector<std::pair<std::string, std::string>>{}){{"Accept-Encoding", "gzip, deflate"}}
                        : std::vector<std::pair<std::string, std::string>>{});
  }

  // The file behind a static target, as it is on the disk.
  std::string readBack(const std::string& target) const {
    std::ifstream in(folder / target.substr(1), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static std::string header(const HttpResponse& res, const char* name) {
    auto it = res.find(name);
    return it == res.end() ? "" : std::string(it->value());
  }
};

TEST_F(HttpTest, TextOfFiveHundredTwelveGoesPlainAndLongerGoesCompressed) {
  HttpResponse plain = get("/files/a512.js", true);
  EXPECT_EQ(plain.result(), http::status::ok);
  EXPECT_EQ(header(plain, "Content-Encoding"), "");
  EXPECT_EQ(plain.body(), std::string(512, 'a'));
  EXPECT_EQ(header(plain, "Vary"), "Accept-Encoding");

  HttpResponse packed = get("/files/a513.js", true);
  EXPECT_EQ(header(packed, "Content-Encoding"), "gzip");
  EXPECT_LT(packed.body().size(), 513u);
  EXPECT_EQ(inflateGzip(packed.body()), std::string(513, 'b'));

  HttpResponse refused = get("/files/a513.js", false);
  EXPECT_EQ(header(refused, "Content-Encoding"), "");
  EXPECT_EQ(refused.body().size(), 513u);
}

TEST_F(HttpTest, StaticPathsStayInsideTheirFolder) {
  for (const char* target :
       {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/%2E%2E/secret.txt",
        "/files/..%2fsecret.txt", "/files/sub%2fok.txt", "/files/sub//ok.txt", "/files//sub/ok.txt",
        "/files/..\\secret.txt", "/files/sub\\ok.txt", "/files/%5c..%5csecret.txt",
        "/files/./sub/ok.txt", "/files/sub/./ok.txt", "/files/sub/../sub/ok.txt",
        "/files/%00sub/ok.txt", "/files/sub/ok.txt%00", "/files/link.txt", "/files/",
        "/files/sub", "/files/%zz", "/files/../quorvel", "/secret.txt", "/temp/../secret.txt",
        "/images/../secret.txt", "/client/../secret.txt"}) {
    HttpResponse res = get(target);
    EXPECT_EQ(res.result(), http::status::not_found) << target;
    EXPECT_EQ(res.body().find("outside"), std::string::npos) << target;
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff") << target;
  }
  HttpResponse ok = get("/files/sub/ok.txt");
  EXPECT_EQ(ok.result(), http::status::ok);
  EXPECT_EQ(ok.body(), "inside");
  EXPECT_EQ(header(ok, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(get("/files/sub/%6fk.txt").body(), "inside");
}

TEST_F(HttpTest, FoldersServeTheirFilesWithTypesByExtension) {
  struct Case {
    const char* target;
    const char* type;
  } cases[] = {{"/files/page.html", "text/html; charset=utf-8"},
               {"/images/pic.png", "image/png"},
               {"/client/main.js", "text/javascript; charset=utf-8"},
               {"/jquery/jquery.min.js", "text/javascript; charset=utf-8"}};
  for (const Case& c : cases) {
    HttpResponse res = get(c.target);
    EXPECT_EQ(res.result(), http::status::ok) << c.target;
    EXPECT_EQ(header(res, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff") << c.target;
  }
  EXPECT_EQ(get("/images/pic.png").body(), testPicturePng());
  EXPECT_EQ(web::contentTypeFor("x.bin"), "application/octet-stream");
  EXPECT_EQ(web::contentTypeFor("X.JPEG"), "image/jpeg");
}

TEST_F(HttpTest, TheLoaderPageLoadsTheRuntime) {
  HttpResponse res = get("/");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff");
  const std::string& html = res.body();
  for (const char* part :
       {"<title>Quorvel test page</title>", "#004080", ">Loading...</div>", "/jquery/jquery.min.js",
        "<script type=\"module\" src=\"/client/main.js\"></script>", "/client/runtime.css", "id=\"quorvel-config\"",
        "\"connectionError\":\"Connection Error\"", "\"retry\":\"Retrying...\"",
        "\"unavailable\":\"Communication Error\""})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  // jQuery comes first: the page scripts the runtime runs may use it.
  EXPECT_LT(html.find("/jquery/jquery.min.js"), html.find("/client/main.js"));
  // The table of property defaults comes once per page load, as the server has it.
  const std::string open = "<script id=\"quorvel-config\" type=\"application/json\">";
  std::size_t from = html.find(open);
  ASSERT_NE(from, std::string::npos);
  from += open.size();
  Json config = Json::parse(html.substr(from, html.find("</script>", from) - from));
  EXPECT_EQ(config["defaults"], web::propertyDefaults());
  EXPECT_EQ(config["defaults"]["visible"], true);
}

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

  Json event = {{"session", id}, {"seq", 1}, {"event", {{"id", "MainForm.sbMessage"}, {"name", "click"}}}};
  Json clicked = Json::parse(request(http::verb::post, "/api/event", event.dump()).body());
  EXPECT_EQ(clicked["changes"][0]["text"], "Hello from the server");

  std::string upload = "/api/upload?session=" + id + "&seq=2&control=MainForm.upFile&name=my%20notes+1.txt";
  HttpResponse uploaded = request(http::verb::post, upload, std::string(9000, 'u'));
  EXPECT_EQ(uploaded.result(), http::status::ok);
  EXPECT_EQ(Json::parse(uploaded.body())["changes"][0]["text"], uploadMessage("my notes 1.txt", 9000));

  std::string tooLarge = "/api/upload?session=" + id + "&seq=3&control=MainForm.upFile&name=big.bin";
  HttpResponse refused = request(http::verb::post, tooLarge, std::string(10001, 'u'));
  EXPECT_EQ(refused.result(), http::status::payload_too_large);
  EXPECT_TRUE(Json::parse(refused.body()).contains("uploadError"));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "temp"));
}

// One of several servers of a site: its name on every answer and in its sessions' ids, the
// session's id in an event's address checked against the body's, and only its own upload
// leftovers cleared from a temp folder it may share with the others.
TEST_F(HttpTest, ARoutedServerNamesItselfAndChecksTheAddressedSession) {
  server.reset();
  engine.reset();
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
  EXPECT_TRUE(engine->find(id));
}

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

  http::request<http::empty_body> big{http::verb::get, "/", 11};
  big.set("X-Filler", std::string(9000, 'f'));
  http::write(stream, big);
  beast::flat_buffer buffer;
  HttpResponse res;
  http::read(stream, buffer, res);
  EXPECT_EQ(res.result(), http::status::request_header_fields_too_large);
}

TEST_F(HttpTest, StaticFilesCarryValidatorsAndUnchangedOnesAnswerNotModified) {
  HttpResponse first = get("/files/a513.js", true);
  const std::string etag = header(first, "ETag");
  const std::string modified = header(first, "Last-Modified");
  ASSERT_TRUE(etag.starts_with("W/\"")) << etag;
  ASSERT_TRUE(modified.ends_with(" GMT")) << modified;
  EXPECT_EQ(header(first, "Cache-Control"), "max-age=60, must-revalidate");
  EXPECT_EQ(header(get("/client/main.js"), "Cache-Control"), "max-age=60, must-revalidate");
  EXPECT_EQ(header(get("/images/pic.png"), "Cache-Control"), "no-cache");

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    http::status status;
  } cases[] = {
      {"same tag", {{"If-None-Match", etag}}, http::status::not_modified},
      {"same tag, strong form", {{"If-None-Match", etag.substr(2)}}, http::status::not_modified},
      {"among others", {{"If-None-Match", "\"x\", " + etag + " ,\"y\""}}, http::status::not_modified},
      {"any", {{"If-None-Match", "*"}}, http::status::not_modified},
      {"other tag", {{"If-None-Match", "W/\"1-2\""}}, http::status::ok},
      {"other tag wins over the date", {{"If-None-Match", "\"1-2\""}, {"If-Modified-Since", modified}}, http::status::ok},
      {"same date", {{"If-Modified-Since", modified}}, http::status::not_modified},
      {"later date", {{"If-Modified-Since", "Fri, 31 Dec 2100 23:59:59 GMT"}}, http::status::not_modified},
      {"earlier date", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}}, http::status::ok},
      {"unreadable date", {{"If-Modified-Since", "yesterday"}}, http::status::ok},
  };
  for (const Case& c : cases) {
    auto headers = c.headers;
    headers.emplace_back("Accept-Encoding", "gzip");
    HttpResponse res = request(http::verb::get, "/files/a513.js", "", headers);
    EXPECT_EQ(res.result(), c.status) << c.what;
    EXPECT_EQ(header(res, "ETag"), etag) << c.what;
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff") << c.what;
    if (c.status == http::status::not_modified) EXPECT_EQ(res.body(), "") << c.what;
    else EXPECT_EQ(inflateGzip(res.body()), std::string(513, 'b')) << c.what;
  }
}

// A shared text is served by its name for good: immutable, gzipped when asked, 304 for its
// tag; a name nobody made is not found.
TEST_F(HttpTest, SharedTextsAreServedByNameForGood) {
  web::SharedText text = web::shareText(std::string(2000, 's') + "<script>");
  const std::string target = std::string(web::kSharedTextPath) + text->name;
  HttpResponse plain = get(target);
  EXPECT_EQ(plain.result(), http::status::ok);
  EXPECT_EQ(plain.body(), text->text);
  EXPECT_EQ(header(plain, "Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(header(plain, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(plain, "X-Content-Type-Options"), "nosniff");
  HttpResponse packed = get(target, true);
  EXPECT_EQ(header(packed, "Content-Encoding"), "gzip");
  EXPECT_EQ(inflateGzip(packed.body()), text->text);
  HttpResponse again = request(http::verb::get, target, "", {{"If-None-Match", header(plain, "ETag")}});
  EXPECT_EQ(again.result(), http::status::not_modified);
  EXPECT_EQ(again.body(), "");
  for (std::string other : {std::string(32, '0'), text->name + "x", std::string("../client/main.js"), std::string()})
    EXPECT_EQ(get(std::string(web::kSharedTextPath) + other).result(), http::status::not_found) << other;
}

TEST_F(HttpTest, AChangedFileIsServedAsItNowIsAndLosesItsOldTag) {
  HttpResponse before = get("/files/a513.js", true);
  // Same size, so only the modification time tells the versions apart.
  std::filesystem::path file = folder / "files" / "a513.js";
  write("files/a513.js", std::string(513, 'c'));
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
  HttpResponse after = request(http::verb::get, "/files/a513.js", "",
                               {{"Accept-Encoding", "gzip"}, {"If-None-Match", header(before, "ETag")}});
  EXPECT_EQ(after.result(), http::status::ok);
  EXPECT_NE(header(after, "ETag"), header(before, "ETag"));
  EXPECT_EQ(inflateGzip(after.body()), std::string(513, 'c'));
  write("files/a513.js", std::string(600, 'd'));
  EXPECT_EQ(inflateGzip(get("/files/a513.js", true).body()), std::string(600, 'd'));
  EXPECT_EQ(get("/files/a513.js").body(), std::string(600, 'd'));
}

// A file's header fields are made once, when it is read: once it changes on the disk, every
// kind of answer about it (plain, gzipped, HEAD) describes the file as it now is.
TEST_F(HttpTest, AFilesPreparedHeadersFollowItWhenItChangesOnDisk) {
  struct Variant {
    const char* what;
    http::verb method;
    bool gzip;
  } variants[] = {{"GET", http::verb::get, false},
                  {"GET, gzip", http::verb::get, true},
                  {"HEAD", http::verb::head, false},
                  {"HEAD, gzip", http::verb::head, true}};
  auto ask = [&](const Variant& v, std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (v.gzip) headers.emplace_back("Accept-Encoding", "gzip");
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    http::request<http::empty_body> req{v.method, "/files/a513.js", 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.set(name, value);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(v.method == http::verb::head);
    http::read(stream, buffer, parser);
    return parser.release();
  };
  const std::filesystem::path file = folder / "files" / "a513.js";
  std::vector<std::string> oldTags;
  for (const std::string& text : {std::string(513, 'b'), std::string(700, 'c') + "different"}) {
    if (text.size() != 513) {
      write("files/a513.js", text);
      std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(3));
    }
    const std::string packed = web::gzipCompress(text, module.CompressionLevel);
    const auto modified = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(file));
    const std::string lastModified =
        web::httpDate(std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count());
    for (const Variant& v : variants) {
      HttpResponse res = ask(v);
      EXPECT_EQ(res.result(), http::status::ok) << v.what;
      EXPECT_EQ(header(res, "Last-Modified"), lastModified) << v.what;
      EXPECT_EQ(header(res, "Content-Encoding"), v.gzip ? "gzip" : "") << v.what;
      EXPECT_EQ(header(res, "Content-Length"), std::to_string(v.gzip ? packed.size() : text.size())) << v.what;
      EXPECT_EQ(header(res, "Content-Type"), "text/javascript; charset=utf-8") << v.what;
      EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff") << v.what;
      const std::string etag = header(res, "ETag");
      EXPECT_TRUE(std::find(oldTags.begin(), oldTags.end(), etag) == oldTags.end()) << v.what << ": the old tag";
      if (v.method == http::verb::get) EXPECT_EQ(v.gzip ? inflateGzip(res.body()) : res.body(), text) << v.what;
      else EXPECT_EQ(res.body(), "") << v.what;
      EXPECT_EQ(ask(v, {{"If-None-Match", etag}}).result(), http::status::not_modified) << v.what;
      for (const std::string& old : oldTags)
        EXPECT_EQ(ask(v, {{"If-None-Match", old}}).result(), http::status::ok) << v.what;
    }
    oldTags.push_back(header(ask(variants[0]), "ETag"));
  }
}

// Files are answered with the version and the connection the request asks for: HTTP/1.0
// closes unless it asks to keep alive, HTTP/1.1 stays open unless it asks to close.
TEST_F(HttpTest, FileAnswersKeepOrCloseTheConnectionAsAsked) {
  struct Case {
    unsigned version;
    const char* connection;  // "": none sent
    const char* answered;    // the Connection field of the answer
    bool staysOpen;
  } cases[] = {{11, "", "", true},
               {11, "close", "close", false},
               {11, "Keep-Alive", "", true},
               {10, "", "", false},
               {10, "keep-alive", "keep-alive", true},
               {10, "close", "", false}};
  for (const Case& c : cases) {
    for (const char* target : {"/files/sub/ok.txt", "/files/a513.js"}) {
      const std::string what = std::string(target) + " HTTP/" + (c.version == 10 ? "1.0" : "1.1") + " " + c.connection;
      net::io_context ioc;
      beast::tcp_stream stream(ioc);
      stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
      http::request<http::empty_body> req{http::verb::get, target, c.version};
      req.set(http::field::host, "127.0.0.1");
      if (*c.connection) req.set(http::field::connection, c.connection);
      http::write(stream, req);
      beast::flat_buffer buffer;
      HttpResponse res;
      http::read(stream, buffer, res);
      EXPECT_EQ(res.result(), http::status::ok) << what;
      EXPECT_EQ(res.version(), c.version) << what;
      EXPECT_EQ(header(res, "Connection"), c.answered) << what;
      EXPECT_EQ(res.body(), readBack(target)) << what;
      // A second request on the same connection is answered only when it stayed open.
      http::request<http::empty_body> next{http::verb::get, "/files/sub/ok.txt", 11};
      next.set(http::field::host, "127.0.0.1");
      beast::error_code ec;
      http::write(stream, next, ec);
      HttpResponse second;
      if (!ec) http::read(stream, buffer, second, ec);
      EXPECT_EQ(!ec && second.body() == "inside", c.staysOpen) << what << ": " << ec.message();
    }
  }
}

// The bare loader page (a site without a page of its own at "/") is made and gzipped once
// per content version: the same bytes until the version moves, then the page as it now is.
TEST_F(HttpTest, TheLoaderPageIsKeptGzippedPerContentVersion) {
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

  module.Title = "Changed since";
  HttpResponse same = get("/", true);
  EXPECT_EQ(same.body(), first.body()) << "kept for its version";
  EXPECT_EQ(request(http::verb::get, "/", "", {{"If-None-Match", header(first, "ETag")}}).result(),
            http::status::not_modified);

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
  module.sitePage = [&](const web::SiteRequest& request) -> std::optional<web::SitePage> {
    const std::string& path = request.path;
    asked.push_back(path);
    web::SitePage page;
    if (path == "/news/1" || path == "/gone") {
      page.status = path == "/gone" ? 404 : 200;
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
  headline = "Second";
  HttpResponse changed = request(http::verb::get, "/news/1", "", {{"If-None-Match", etag}});
  EXPECT_EQ(changed.result(), http::status::ok);
  EXPECT_NE(header(changed, "ETag"), etag);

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
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/files/sub/ok.txt"), 0) << "folders are served first";
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string& p) { return p.size() > 2048; }), 0);
  EXPECT_EQ(engine->sessionCount(), 0u);
}

TEST_F(HttpTest, StopEndsEverySession) {
  request(http::verb::post, "/api/start", "{}");
  EXPECT_EQ(engine->sessionCount(), 1u);
  server->stop();
  EXPECT_EQ(engine->sessionCount(), 0u);
}

}  // namespace
}  // namespace testsite
