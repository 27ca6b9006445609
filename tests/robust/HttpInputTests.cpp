// Bad requests over real sockets against the site behind web::Server: malformed and
// oversized requests, path tricks on every static folder, and uploads with odd names.

#include "tests/robust/RobustFixture.h"

namespace fs = std::filesystem;
using namespace robust;

namespace {

std::string requestHead(const std::string& line, const std::string& extra = "") {
  return line + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
}

}  // namespace

// Each test runs its hostile requests and then calls expectServerGoesOn. A request that stopped or
// wedged the server therefore fails the next plain GET, not only its own case.
class HttpInput : public HttpSiteTest {
protected:
  // The server still serves: the loader page comes whole.
  void expectServerGoesOn() {
    // A fresh connection per call, so this fails if the listener no longer accepts. A status of 0
    // means no HTTP answer could be read at all.
    RawAnswer page = httpRequest(port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Loading..."), std::string::npos);
  }
};

TEST_F(HttpInput, MalformedRequestsAreAnsweredWithBadRequest) {
  // Every case must get a 400 answer that is whole. The NUL case is built with an explicit length
  // of 12 ("X-Nul: a" is 8 bytes, then \0, "b" and CRLF) because constructing from the literal
  // alone would stop at the embedded \0.
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      requestHead("GET / HTTP/1.1 extra"),
      requestHead("GET /\x01 HTTP/1.1"),
      requestHead("G@T / HTTP/1.1"),
      requestHead("GET / HTTP/1.1", "No colon here\r\n"),
      requestHead("GET / HTTP/1.1", "Bad Name: x\r\n"),
      requestHead("GET / HTTP/1.1", std::string("X-Nul: a\0b\r\n", 12)),
      requestHead("POST /api/event HTTP/1.1", "Content-Length: twelve\r\n"),
      requestHead("POST /api/event HTTP/1.1", "Content-Length: -5\r\n"),
      requestHead("POST /api/event HTTP/1.1", "Content-Length: 5\r\nContent-Length: 6\r\n"),
      requestHead("POST /api/event HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "zz\r\nabc\r\n0\r\n\r\n",
      // Only "chunked", alone and once: a proxy in front may read anything else otherwise.
      requestHead("POST /api/event HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n",
      requestHead("POST /api/event HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n",
      requestHead("POST /api/event HTTP/1.1", "Transfer-Encoding: identity\r\nContent-Length: 2\r\n") + "{}",
      requestHead("POST /api/upload?session=x HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "-1\r\n",
      // HTTP/1.0 knows no chunks; a header folded onto a second line is read in two ways.
      requestHead("POST /api/event HTTP/1.0", "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n",
      requestHead("POST /api/event HTTP/1.1", "Content-Length:\r\n 2\r\n") + "{}",
      requestHead("GET / HTTP/1.1", "X-Note: a\r\n\tb\r\n"),
      // A Host that some reader takes for another: userinfo, a path, an open bracket.
      "GET / HTTP/1.1\r\nHost: localhost:80@evil.example\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: evil.example@localhost\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost/x\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: [::1\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost:8o\r\nConnection: close\r\n\r\n",
  };
  for (const std::string& request : cases) {
    // The request is dumped as a JSON string so CR, LF, NUL and other control bytes appear escaped
    // in the failure trace.
    SCOPED_TRACE(web::Json(request).dump());
    // rawExchange sends the bytes exactly as written, including bodies appended after the head,
    // with no Content-Length of its own.
    RawAnswer answer = rawExchange(port(), request);
    EXPECT_EQ(answer.status, 400) << answer.headers;
    // complete needs a Content-Length header and at least that many body bytes, so a 400 sent
    // without a length, or cut short, fails here.
    EXPECT_TRUE(answer.complete);
  }
  expectServerGoesOn();
}

// The expected statuses are 431 for an oversized request line or header block, 413 for an
// oversized body, and 400 for a Content-Length that cannot be read as a number. A session is
// started first so the upload case carries an otherwise valid query.
TEST_F(HttpInput, OversizedRequestsAreRefusedWithTheirStatus) {
  std::string id = startOverHttp();
  ASSERT_FALSE(id.empty());
  // The body sizes are 1048577 = 2^20 + 1, the same value as the hex chunk size 100001.
  // 99999999999999999999 is beyond any 64-bit integer. The upload announces (256 << 20) + 1 =
  // 268435457 bytes but sends none.
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {requestHead("GET /" + std::string(9000, 'a') + " HTTP/1.1"), 431},
      {requestHead("GET / HTTP/1.1", "X-Big: " + std::string(9000, 'b') + "\r\n"), 431},
      {[] {
         // No single header here is long: "X-0: v\r\n" is 8 bytes. The 1000 lines add up to 10*8 +
         // 90*9 + 900*10 = 9890 bytes of headers.
         std::string many;
         for (int i = 0; i < 1000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
         return requestHead("GET / HTTP/1.1", many);
       }(),
       431},
      {requestHead("POST /api/event HTTP/1.1", "Content-Length: 1048577\r\n") + std::string(1048577, ' '), 413},
      {requestHead("POST /api/event HTTP/1.1", "Content-Length: 99999999999999999999\r\n"), 400},
      {requestHead("POST /api/event HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "100001\r\n" +
           std::string(0x100001, ' ') + "\r\n0\r\n\r\n",
       413},
      {requestHead("POST /api/start HTTP/1.1", "Content-Length: 2000000\r\n") + std::string(2000000, '{'), 413},
      {requestHead("POST /api/upload?session=" + id + "&seq=1&control=CropForm.imgUpload&name=a.jpg HTTP/1.1",
                   "Content-Length: " + std::to_string((256u << 20) + 1) + "\r\n"),
       413},
  };
  for (const Case& c : cases) {
    // Only the first 80 bytes are traced because several requests run to megabytes.
    SCOPED_TRACE(c.request.substr(0, 80));
    RawAnswer answer = rawExchange(port(), c.request);
    EXPECT_EQ(answer.status, c.status) << answer.headers;
  }
  // A refused body, and the announced but unsent upload, must leave no partial file behind.
  EXPECT_TRUE(fs::is_empty(startFolder() / "temp"));
  // Only the session from startOverHttp may exist, so the refused 2,000,000-byte /api/start must
  // not have created one.
  EXPECT_EQ(engine->sessionCount(), 1u);
  expectServerGoesOn();
}

// Each path is folder + up + target. For example, "/files/" + "%2e%2e/" + "secret.txt" asks for
// the file the fixture wrote one level above the static folders.
TEST_F(HttpInput, NoPathLeavesAnyStaticFolder) {
  // Every folder, every spelling of "up" and of a separator; the target is a file that is
  // there, one level above the folder (the start folder's secret.txt) or the system's.
  const std::vector<std::string> ups = {
      "../", "%2e%2e/", "%2E%2E/", ".%2e/", "%2e./", "..%2f", "..%2F", "%2e%2e%2f", "..\\", "..%5c",
      "..%5C", "%2e%2e%5c", "..%c0%af", "..%25%32%66", "%252e%252e/", "....//", "..;/", "..%00/", ".../",
      "./../", "sub/../../", "/../", "//../", "\\..\\",
  };
  const std::vector<std::string> targets = {"secret.txt", "../../../../../../etc/passwd",
                                            "%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd"};
  int asked = 0;
  for (const char* folder : {"/files/", "/temp/", "/images/", "/client/", "/jquery/"}) {
    for (const std::string& up : ups) {
      for (const std::string& target : targets) {
        std::string path = folder + up + target;
        RawAnswer answer = httpRequest(port(), "GET", path);
        ++asked;
        // Any status except 200 and 0 passes. 0 would mean the connection ended without a readable
        // answer.
        EXPECT_EQ(answer.status == 200 || answer.status == 0, false) << path << " gave " << answer.status;
        // "outside the folders" is the content of secret.txt, and "root:" begins the first entry
        // of the system's passwd file.
        EXPECT_EQ(answer.body.find("outside the folders"), std::string::npos) << path;
        EXPECT_EQ(answer.body.find("root:"), std::string::npos) << path;
      }
    }
    // These cover a bare NUL, broken percent escapes, absolute names in Unix and Windows form, dot
    // segments, and an empty name that asks for the folder itself.
    for (const std::string& odd : {std::string("%00"), std::string("upload.png%00.txt"),
                                    std::string("/etc/passwd"), std::string("//etc/passwd"),
                                    std::string("C:\\Windows\\win.ini"), std::string("%"), std::string("%zz"),
                                    std::string("."), std::string(".."), std::string("")}) {
      std::string path = folder + odd;
      RawAnswer answer = httpRequest(port(), "GET", path);
      EXPECT_NE(answer.status, 200) << path;
      EXPECT_NE(answer.status, 0) << path;
    }
  }
  EXPECT_GT(asked, 0);
  // The folders still serve what is in them.
  EXPECT_EQ(httpRequest(port(), "GET", "/images/upload.png").status, 200);
  EXPECT_EQ(httpRequest(port(), "GET", "/client/main.js").status, 200);
  EXPECT_EQ(httpRequest(port(), "GET", "/jquery/jquery.min.js").status, 200);
  EXPECT_EQ(httpRequest(port(), "GET", "/files/ftscript.html").status, 200);
}

TEST_F(HttpInput, UploadsWithOddQueriesAreRefusedAndLeaveNoFile) {
  std::string id = startOverHttp();
  ASSERT_FALSE(id.empty());
  // Each of the three clicks must be answered with a JSON object before any upload is tried. The
  // cases marked as reaching the handler depend on the state they leave.
  ASSERT_TRUE(eventOverHttp(id, {{"id", "MainForm.panLeft"}, {"name", "click"}}).is_object());
  ASSERT_TRUE(eventOverHttp(id, {{"id", "EditForm.SpeedButton1"}, {"name", "click"}}).is_object());
  ASSERT_TRUE(eventOverHttp(id, {{"id", "NewStoryForm.SpeedButton3"}, {"name", "click"}}).is_object());
  // The process id in the name keeps parallel test runs from writing the same picture.
  fs::path picture = fs::temp_directory_path() / ("quorvel-robust-http-" + std::to_string(::getpid()) + ".jpg");
  writeImage(picture, 200, 100);
  const std::string bytes = readFile(picture);

  struct Case {
    std::string query;
    bool reachesHandler;  // the upload arrives at the crop window, which answers
  } cases[] = {
      {"", false},
      {"session=&seq=&control=&name=", false},
      {"session=" + id, false},
      {"session=" + id + "&seq=abc&control=CropForm.imgUpload&name=a.jpg", false},
      {"session=" + id + "&seq=-5&control=CropForm.imgUpload&name=a.jpg", false},
      {"session=" + id + "&seq=0x10&control=CropForm.imgUpload&name=a.jpg", false},
      {"session=" + id + "&seq=+7&control=CropForm.imgUpload&name=a.jpg", false},
      // Taken as the largest seq, it would leave every later request of the session unanswered.
      {"session=" + id + "&seq=99999999999999999999999&control=CropForm.imgUpload&name=a.jpg", false},
      {"session=" + id + "&seq=SEQ&control=CropForm.btnUpload&name=a.jpg", false},
      {"session=" + id + "&seq=SEQ&control=MainForm.panLeft&name=a.jpg", false},
      {"session=" + id + "&seq=SEQ&control=CropForm.imgUpload&name=%00.jpg", true},
      {"session=" + id + "&seq=SEQ&control=CropForm.imgUpload", true},
      {"session=" + id + "&seq=SEQ&control=CropForm.imgUpload&name=..%2F..%2Fhttp-escape.jpg", true},
      {"session=" + id + "&seq=SEQ&control=CropForm.imgUpload&name=%zz.jpg", true},
      {"session=" + id + "&seq=SEQ&control=CropForm.imgUpload&name=a.jpg&name=b.jpg", true},
  };
  // Continues from the last seq used by eventOverHttp. After the three clicks httpSeq is 3, so the
  // first SEQ becomes 4, the next 5, and so on in table order.
  long long seq = httpSeq;
  // Taken by value so that replacing SEQ changes a copy and not the table. Only the first SEQ in a
  // query is replaced.
  for (Case c : cases) {
    if (auto at = c.query.find("SEQ"); at != std::string::npos) c.query.replace(at, 3, std::to_string(++seq));
    SCOPED_TRACE(c.query);
    RawAnswer answer = httpRequest(port(), "POST", "/api/upload?" + c.query, bytes);
    ASSERT_NE(answer.status, 0);
    // Parsing without exceptions yields a discarded value on bad JSON, which then fails is_object
    // instead of throwing.
    web::Json json = web::Json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(json.is_object()) << answer.body;
    if (c.reachesHandler) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_TRUE(json.contains("changes")) << answer.body;
    } else {
      // A refused upload may still answer with an object, but it must carry no non-empty changes.
      EXPECT_FALSE(json.contains("changes") && !json["changes"].empty()) << answer.body;
    }
    // Checked after every case, including accepted ones, so an upload is never left in temp.
    EXPECT_TRUE(fs::is_empty(startFolder() / "temp")) << "no upload stays in the temp folder";
  }
  // "..%2F..%2Fhttp-escape.jpg" decodes to "../../http-escape.jpg". Only its last component may be
  // used, inside images.
  EXPECT_FALSE(fs::exists(startFolder() / "http-escape.jpg"));
  EXPECT_TRUE(fs::exists(startFolder() / "images" / "http-escape.jpg"));
  // Removed so later tests find the images folder as the fixture left it.
  fs::remove(startFolder() / "images" / "http-escape.jpg");
  expectServerGoesOn();
}

TEST_F(HttpInput, OtherMethodsAndUnknownCallsAreRefused) {
  struct Case {
    std::string method, target;
    int status;
  } cases[] = {
      {"PUT", "/files/x.txt", 405}, {"DELETE", "/", 405}, {"PATCH", "/", 405},
      {"OPTIONS", "*", 405},        {"POST", "/api/nothing", 404}, {"POST", "/files/ftscript.html", 404},
      {"GET", "/api/event", 404},   {"GET", "/nothing", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // httpRequest sends no body here and adds Content-Length only for POST, so the POST cases
    // announce a length of 0.
    EXPECT_EQ(httpRequest(port(), c.method, c.target).status, c.status);
  }
  expectServerGoesOn();
}
