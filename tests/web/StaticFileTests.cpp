// Files of the static folders over HTTP: paths that stay inside their folder, types,
// compression, validators, and answers that follow a file as it changes on the disk.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/web/HttpFixture.h"
#include "web/HttpText.h"
#include "web/StaticFiles.h"

namespace testsite {
namespace {

// A 512-byte file goes plain even when gzip is accepted, while a 513-byte file is compressed. Vary
// is expected on the plain answer too, because the choice depends on Accept-Encoding.
TEST_F(HttpTest, TextOfFiveHundredTwelveGoesPlainAndLongerGoesCompressed) {
  HttpResponse plain = get("/files/a512.js", true);
  EXPECT_EQ(plain.result(), http::status::ok);
  EXPECT_EQ(header(plain, "Content-Encoding"), "");
  EXPECT_EQ(plain.body(), std::string(512, 'a'));
  EXPECT_EQ(header(plain, "Vary"), "Accept-Encoding");

  HttpResponse packed = get("/files/a513.js", true);
  EXPECT_EQ(header(packed, "Content-Encoding"), "gzip");
  // Compression must really shrink the body, since 513 repeated bytes pack to far fewer.
  EXPECT_LT(packed.body().size(), 513u);
  EXPECT_EQ(inflateGzip(packed.body()), std::string(513, 'b'));

  // Without gzip accepted, the same file comes back whole and uncompressed.
  HttpResponse refused = get("/files/a513.js", false);
  EXPECT_EQ(header(refused, "Content-Encoding"), "");
  EXPECT_EQ(refused.body().size(), 513u);
}

// Each target tries to get out of the folder or to reach something that is not a plain file. The
// tricks are dot segments, raw or percent-encoded in either case, encoded or doubled slashes,
// backslashes, NUL bytes, a link, a folder itself, a bad escape and the other folders' prefixes.
// Any dot segment is refused, even one that would resolve back inside.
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
    // Each refusal must be a 404 carrying nosniff, and its body must not contain the text outside.
    EXPECT_EQ(res.body().find("outside"), std::string::npos) << target;
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff") << target;
  }
  // The plain path to the same file is served, typed as UTF-8 text by its .txt extension.
  HttpResponse ok = get("/files/sub/ok.txt");
  EXPECT_EQ(ok.result(), http::status::ok);
  EXPECT_EQ(ok.body(), "inside");
  EXPECT_EQ(header(ok, "Content-Type"), "text/plain; charset=utf-8");
  // An escaped ordinary character is decoded before lookup, so this path reaches ok.txt too.
  EXPECT_EQ(get("/files/sub/%6fk.txt").body(), "inside");
}

// Every folder's files get a Content-Type chosen by extension, and the text types carry the utf-8
// charset.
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
  // The picture comes back byte for byte as the helper builds it.
  EXPECT_EQ(get("/images/pic.png").body(), testPicturePng());
  // An unknown extension falls back to octet-stream, and extensions match regardless of case.
  EXPECT_EQ(web::contentTypeFor("x.bin"), "application/octet-stream");
  EXPECT_EQ(web::contentTypeFor("X.JPEG"), "image/jpeg");
}

// The first answer supplies the validators used by the cases below: a weak ETag and a
// Last-Modified in HTTP date form.
TEST_F(HttpTest, StaticFilesCarryValidatorsAndUnchangedOnesAnswerNotModified) {
  HttpResponse first = get("/files/a513.js", true);
  const std::string etag = header(first, "ETag");
  const std::string modified = header(first, "Last-Modified");
  ASSERT_TRUE(etag.starts_with("W/\"")) << etag;
  ASSERT_TRUE(modified.ends_with(" GMT")) << modified;
  // Cache-Control depends on the folder: files and client revalidate after 60 seconds, and images
  // revalidate on every use.
  EXPECT_EQ(header(first, "Cache-Control"), "max-age=60, must-revalidate");
  EXPECT_EQ(header(get("/client/main.js"), "Cache-Control"), "max-age=60, must-revalidate");
  EXPECT_EQ(header(get("/images/pic.png"), "Cache-Control"), "no-cache");

  // A tag matches in weak or strong form, inside a comma list with loose spaces, or as *. An
  // If-None-Match that does not match decides alone, even when the date would match. A date at or
  // after the file's time gives 304, and an earlier or unreadable one gives the whole file.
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
    // Every case asks for gzip, so a 200 body must inflate back to the 513 bytes, and a 304 must
    // still carry the same ETag.
    headers.emplace_back("Accept-Encoding", "gzip");
    HttpResponse res = request(http::verb::get, "/files/a513.js", "", headers);
    EXPECT_EQ(res.result(), c.status) << c.what;
    EXPECT_EQ(header(res, "ETag"), etag) << c.what;
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff") << c.what;
    if (c.status == http::status::not_modified) EXPECT_EQ(res.body(), "") << c.what;
    else EXPECT_EQ(inflateGzip(res.body()), std::string(513, 'b')) << c.what;
  }
}

TEST_F(HttpTest, AChangedFileIsServedAsItNowIsAndLosesItsOldTag) {
  HttpResponse before = get("/files/a513.js", true);
  // Same size, so only the modification time tells the versions apart.
  std::filesystem::path file = folder / "files" / "a513.js";
  write("files/a513.js", std::string(513, 'c'));
  // Pushing the time 2 seconds forward makes the two versions differ even at the one-second
  // resolution of Last-Modified.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
  // The old tag is sent, so a 200 with a new tag shows the old validator no longer matches.
  HttpResponse after = request(http::verb::get, "/files/a513.js", "",
                               {{"Accept-Encoding", "gzip"}, {"If-None-Match", header(before, "ETag")}});
  EXPECT_EQ(after.result(), http::status::ok);
  EXPECT_NE(header(after, "ETag"), header(before, "ETag"));
  EXPECT_EQ(inflateGzip(after.body()), std::string(513, 'c'));
  // Here only the size changes, with no time shift, and both the gzipped and the plain answers
  // must still follow it.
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
  // Each call opens a fresh connection. For HEAD the parser skips the body, because Content-Length
  // there describes a body that is not sent.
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
  // There are two rounds: the original 513 bytes, then a longer text written with its time pushed
  // 3 seconds ahead.
  for (const std::string& text : {std::string(513, 'b'), std::string(700, 'c') + "different"}) {
    if (text.size() != 513) {
      write("files/a513.js", text);
      std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(3));
    }
    // The expected gzipped length comes from compressing the same text at the module's level.
    const std::string packed = web::gzipCompress(text, module.CompressionLevel);
    // The file time is turned into system time and cut to whole seconds, as an HTTP date holds.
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
      // No answer in the second round may repeat a tag seen in the first.
      EXPECT_TRUE(std::find(oldTags.begin(), oldTags.end(), etag) == oldTags.end()) << v.what << ": the old tag";
      if (v.method == http::verb::get) EXPECT_EQ(v.gzip ? inflateGzip(res.body()) : res.body(), text) << v.what;
      else EXPECT_EQ(res.body(), "") << v.what;
      // The variant's own tag must give 304 and every old tag 200, so the conditional check also
      // uses the current file.
      EXPECT_EQ(ask(v, {{"If-None-Match", etag}}).result(), http::status::not_modified) << v.what;
      for (const std::string& old : oldTags)
        EXPECT_EQ(ask(v, {{"If-None-Match", old}}).result(), http::status::ok) << v.what;
    }
    // The round's tag, taken from a plain GET, is kept for the next round's checks.
    oldTags.push_back(header(ask(variants[0]), "ETag"));
  }
}

// Files are answered with the version and the connection the request asks for: HTTP/1.0
// closes unless it asks to keep alive, HTTP/1.1 stays open unless it asks to close.
TEST_F(HttpTest, FileAnswersKeepOrCloseTheConnectionAsAsked) {
  // Connection values match regardless of case, and a value that is already the version's default,
  // such as Keep-Alive on 1.1 or close on 1.0, is not echoed.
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
      // An empty connection string sends no Connection field.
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
      // Errors go to ec instead of being thrown, because on a closed connection the write or the
      // read is expected to fail.
      http::write(stream, next, ec);
      HttpResponse second;
      if (!ec) http::read(stream, buffer, second, ec);
      // A failed write or read counts as closed, and the result must equal staysOpen.
      EXPECT_EQ(!ec && second.body() == "inside", c.staysOpen) << what << ": " << ec.message();
    }
  }
}

}  // namespace
}  // namespace testsite
