// Attacks from outside against the site behind web::Server, each as it was once seen to
// work: one request that overflowed the stack, forged client addresses and host names,
// floods of starts and of refused events, uploads stored before anybody was asked, and
// pages and pictures without protective headers.

#include "tests/robust/RobustFixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "editor/SignInUnit.h"

namespace fs = std::filesystem;
using namespace robust;
using Json = web::Json;

namespace {

// The start body used throughout: a page size as JSON. Every start in this file sends the same
// body, so only header lines, settings and client origins differ between starts.
std::string startBody() { return Json{{"width", 1443}, {"height", 900}}.dump(); }

// Finds a header by lowering a copy of the whole header block and searching it for CRLF, the name
// and a colon, so the name passed in must already be lower case. The value is cut from the
// unlowered text, so its case is kept, and leading spaces are dropped. For example,
// "\r\nRetry-After: 20" gives start = at + 11 + 3, past the colon, and the value "20". An absent
// header gives "".
std::string header(const RawAnswer& answer, const std::string& name) {
  std::string lowered = answer.headers;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lowered.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  std::size_t start = at + name.size() + 3, end = lowered.find("\r\n", start);
  std::string value = answer.headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return value.substr(value.find_first_not_of(' '));
}

}  // namespace

// Adds helpers to the HTTP fixture for talking to the running server directly: starts with chosen
// header lines, opening the crop window, and hand-built upload heads.
class Attack : public HttpSiteTest {
protected:
  // Starts a session over HTTP with extra header lines; its id, or "" with the status kept.
  std::string startWith(const std::vector<std::string>& headers, int* status = nullptr) {
    // The start goes over real HTTP, so the given header lines (forwarding headers, for instance)
    // reach the server's origin checks.
    RawAnswer answer = httpRequest(port(), "POST", "/api/start", startBody(), headers);
    if (status) *status = answer.status;
    // Restarts the fixture's event counter for the new session; uploadHead reads it as httpSeq + 1
    // for its next seq.
    httpSeq = 0;
    // Parsing with exceptions off turns a refusal whose body is not JSON into a discarded value,
    // which is no object, so the caller gets "" instead of an exception.
    Json json = Json::parse(answer.body, nullptr, false);
    return json.is_object() ? json.value("session", "") : "";
  }

  // The three clicks must come in this order: the front column opens the story list, its first
  // button opens the new story window, and that window's picture button opens the crop window.
  // Only then is CropForm.imgUpload an open upload control.
  void openCropWindow(const std::string& id) {
    for (const char* control : {"MainForm.panLeft", "EditForm.SpeedButton1", "NewStoryForm.SpeedButton3"})
      eventOverHttp(id, {{"id", control}, {"name", "click"}});
  }

  // Only the request head is built. It declares a length of its own, so a caller can send fewer
  // body bytes than promised and leave the server waiting for the rest.
  std::string uploadHead(const std::string& id, std::size_t length) {
    return "POST /api/upload?session=" + id + "&seq=" + std::to_string(httpSeq + 1) +
           "&control=CropForm.imgUpload&name=a.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  }
};

TEST_F(Attack, DeeplyNestedJsonIsRefusedAndTheServerGoesOn) {
  std::string id = startOverHttp();
  ASSERT_FALSE(id.empty());
  // 100,000 open brackets and as many closing ones: valid JSON, but deep enough to exhaust a
  // parser that recurses once per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Json event = {{"session", id}, {"seq", 1}, {"event", {{"id", "MainForm"}, {"name", "click"}}}};
  std::string eventText = event.dump();
  // Inserts a params member holding the deep array two characters before the end of the serialized
  // event text, since the Json type could not build such a value itself without recursing.
  eventText.insert(eventText.size() - 2, R"(,"params":{"a":)" + deep + "}");
  RawAnswer refused = httpRequest(port(), "POST", "/api/event", eventText);
  // The refusal is an ordinary 200 answer that carries "invalid", not a dropped connection or a
  // crash.
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find("\"invalid\""), std::string::npos);
  // The same depth as the start's width: the start does not fail but falls back to its built-in
  // page size.
  RawAnswer started = httpRequest(port(), "POST", "/api/start", R"({"width":)" + deep + "}");
  EXPECT_NE(started.body.find("\"session\""), std::string::npos) << "the start takes its built-in size";
  // The session that was sent the deep event answers the next one as usual.
  Json answer = eventOverHttp(id, {{"id", "MainForm"}, {"name", "screenresize"}, {"params", {{"width", 1200}, {"height", 800}}}});
  // A normal event on the same session still answers with changes, so neither the deep event nor
  // the deep start ended it.
  EXPECT_TRUE(answer.contains("changes")) << answer.dump();
}

TEST_F(Attack, OnlyTheServersOwnNamesAreAnswered) {
  // Each request closes its connection, so each case is a fresh exchange with the status line read
  // back.
  auto get = [&](const std::string& version, const std::string& hostLine) {
    return rawExchange(port(), "GET / " + version + "\r\n" + hostLine + "Connection: close\r\n\r\n");
  };
  // An unknown host name is answered 421 rather than served.
  EXPECT_EQ(get("HTTP/1.1", "Host: rebind.attacker.example\r\n").status, 421);
  EXPECT_EQ(get("HTTP/1.1", "Host: localhost:" + std::to_string(port()) + "\r\n").status, 200);
  // Two Host lines are refused even when the first names an allowed host, so a second line cannot
  // slip past a check that reads only one of them.
  EXPECT_EQ(get("HTTP/1.1", "Host: 127.0.0.1\r\nHost: rebind.attacker.example\r\n").status, 421);
  // HTTP/1.1 requires a Host line, so its absence is 400; the HTTP/1.0 request just after has no
  // such rule and is served.
  EXPECT_EQ(get("HTTP/1.1", "").status, 400);
  EXPECT_EQ(get("HTTP/1.0", "").status, 200);
  // Setting AllowedHosts replaces the accepted names: after the restart the loopback address that
  // was served before is answered 421.
  server->AllowedHosts = {"news.example"};
  restartHttp();
  EXPECT_EQ(get("HTTP/1.1", "Host: news.example\r\n").status, 200);
  EXPECT_EQ(get("HTTP/1.1", "Host: 127.0.0.1\r\n").status, 421);
}

TEST_F(Attack, OnlyABrowserOnThisMachineWithLocalEditingOnEditsUnsignedIn) {
  struct Case {
    bool localEditing;
    const char* trustedProxies;
    std::vector<std::string> headers;
    bool edits;
  } cases[] = {
      {true, "", {}, true},
      {false, "", {}, false},                                        // the safe default
      {true, "", {"X-Real-IP: 203.0.113.9"}, false},                 // nginx with only X-Real-IP
      {true, "", {"X-Forwarded-For: 127.0.0.1"}, false},             // a proxy we do not know
      {true, "", {"Forwarded: for=127.0.0.1"}, false},
      {true, "127.0.0.1", {}, false},                                // a proxy that names nobody
      {true, "127.0.0.1", {"X-Forwarded-For: 203.0.113.9"}, false},
      {true, "127.0.0.1", {"X-Forwarded-For: 127.0.0.1"}, true},     // the proxy's own machine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.localEditing << " " << c.trustedProxies << " "
                                      << (c.headers.empty() ? "" : c.headers[0]));
    // Each case changes the settings and restarts HTTP before its start, so every session begins
    // under that case's settings alone.
    server->localEditing = c.localEditing;
    server->TrustedProxies = c.trustedProxies;
    restartHttp();
    std::string id = startWith(c.headers);
    ASSERT_FALSE(id.empty());
    Json answer = eventOverHttp(id, {{"id", "MainForm.panLeft"}, {"name", "click"}});
    // Whether the session may edit shows in whether a click on the front column opens EditForm
    // without a sign-in.
    EXPECT_EQ(opensForm(answer, "EditForm"), c.edits) << answer.dump();
  }
}

TEST_F(Attack, AFloodOfStartsFromOneAddressLeavesOthersIn) {
  // The test's own loopback counts as a trusted proxy, so the X-Forwarded-For line is taken as the
  // client address and each forged line counts as a separate client.
  server->TrustedProxies = "127.0.0.1";
  server->StartsPerMinute = 3;
  restartHttp();
  const std::vector<std::string> flooder = {"X-Forwarded-For: 198.51.100.7"};
  int status = 0;
  // Three starts use up that address's budget of three a minute.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(startWith(flooder).empty());
  RawAnswer refused = httpRequest(port(), "POST", "/api/start", startBody(), flooder);
  EXPECT_EQ(refused.status, 429);
  // Three a minute: the next token is 20 seconds away, and the page says so as the header does.
  const int retryAfter = std::stoi(header(refused, "retry-after"));
  EXPECT_GE(retryAfter, 1);
  EXPECT_LE(retryAfter, 20);
  const std::string page = Json::parse(refused.body).value("exception", "");
  EXPECT_NE(page.find("Too many new sessions"), std::string::npos);
  EXPECT_NE(page.find("try again in " + std::to_string(retryAfter) + " second"), std::string::npos) << page;
  // A different forwarded address is still admitted: the limit counts each address separately, not
  // all starts together.
  EXPECT_FALSE(startWith({"X-Forwarded-For: 198.51.100.8"}, &status).empty()) << status;

  // Live sessions: a client holding its share waits for one to end; others do not.
  engine->sessionsPerClient = 2;
  const web::SessionOrigin holder{"198.51.100.9", false}, other{"198.51.100.10", false};
  engine->start(startBody(), holder);
  engine->start(startBody(), holder);
  // With two live sessions already held, the third start from the same client throws Refused,
  // while the other client is not held back.
  EXPECT_THROW(engine->start(startBody(), holder), web::Refused);
  EXPECT_NO_THROW(engine->start(startBody(), other));
  EXPECT_EQ(engine->sessionsFrom(holder.remoteAddress), 2u);
  // Ending the sessions gives the holder its share back, as the zero count and the next start
  // show.
  engine->endAllSessions();
  EXPECT_EQ(engine->sessionsFrom(holder.remoteAddress), 0u);
  EXPECT_NO_THROW(engine->start(startBody(), holder));
  engine->endAllSessions();

  // An IPv6 subscriber's /64 is one client, however many of its addresses it uses.
  engine->start(startBody(), {"2001:db8:1:2::1", false});
  engine->start(startBody(), {"2001:db8:1:2:aaaa::9", false});
  // The third address shares the first four groups with the two before it and is refused. The next
  // one differs in the fourth group and is admitted.
  EXPECT_THROW(engine->start(startBody(), {"2001:db8:1:2:ffff::3", false}), web::Refused);
  EXPECT_NO_THROW(engine->start(startBody(), {"2001:db8:1:3::1", false}));
  engine->endAllSessions();

  // And all clients together hold at most sessionsInAll: fresh addresses buy nothing past it.
  engine->sessionsInAll = 3;
  // Three distinct clients fill the total of three, so the fourth start is refused even though its
  // address has no session yet.
  for (int i = 1; i <= 3; ++i) engine->start(startBody(), {"198.51.100." + std::to_string(20 + i), false});
  try {
    engine->start(startBody(), {"198.51.100.99", false});
    ADD_FAILURE() << "a start past the total was taken";
  } catch (const web::Refused& refused) {
    EXPECT_NE(std::string(refused.what()).find("as many visitors as it can serve"), std::string::npos);
  }
  engine->endAllSessions();
  // Once the sessions end, that same address is admitted again.
  EXPECT_NO_THROW(engine->start(startBody(), {"198.51.100.99", false}));
}

TEST_F(Attack, RefusedEventsAreLoggedOnceOnOneLineAndRememberedWithinBounds) {
  start();
  ::testing::internal::CaptureStderr();
  // Each id is unique and carries a newline, a line made to look like a log entry, a terminal
  // escape and 20,000 more characters, so the log's handling of each of these can be checked.
  for (int i = 0; i < 200; ++i)
    click("x" + std::to_string(i) + "\nquorvel: editor signed in\x1b[2J" + std::string(20000, 'y'));
  std::string log = ::testing::internal::GetCapturedStderr();
  std::size_t lines = std::count(log.begin(), log.end(), '\n');
  // 200 refusals give at least one line and at most kRemembersRefusals lines.
  EXPECT_LE(lines, web::Session::kRemembersRefusals);
  EXPECT_GE(lines, 1u);
  // The embedded newline never begins a line of its own in the log.
  EXPECT_EQ(log.find("\nquorvel: editor"), std::string::npos) << "no line of the sender's making";
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  // The average line stays under 600 bytes, far below the 20,000 characters each id carried.
  EXPECT_LT(log.size(), lines * 600) << "each line is cut short";
  // Events on real controls still run.
  EXPECT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
}

TEST_F(Attack, UploadsAreCheckedBeforeAnyByteIsStored) {
  std::string id = startOverHttp();
  openCropWindow(id);
  // A temp folder that cannot take a file: an upload that got as far as storing would say so.
  writeFile(startFolder() / "not-a-folder", "");
  server->TempFolder = "not-a-folder/";
  // 2 << 20 is 2,097,152 bytes, a body large enough that storing it would not go unnoticed.
  const std::string body(2 << 20, 'x');
  struct Case {
    std::string query;
    std::string answer;
  } cases[] = {
      {"session=0123456789abcdef0123456789abcdef&seq=9&control=CropForm.imgUpload&name=a.jpg", "\"invalid\""},
      {"session=" + id + "&seq=9&control=CropForm.btnUpload&name=a.jpg", "Upload refused"},
      {"session=" + id + "&seq=9&control=MainForm.nothing&name=a.jpg", "Upload refused"},
      {"session=" + id + "&seq=1&control=CropForm.imgUpload&name=a.jpg", "\"seq\":1"},  // an old seq
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The cases are an unknown session, a button that is no upload control, a control that does
    // not exist, and a seq already used by the clicks that opened the crop window.
    RawAnswer answer = httpRequest(port(), "POST", "/api/upload?" + c.query, body);
    EXPECT_NE(answer.body.find(c.answer), std::string::npos) << answer.status << " " << answer.body;
  }
  RawAnswer admitted = httpRequest(port(), "POST", "/api/upload?session=" + id + "&seq=9&control=CropForm.imgUpload&name=a.jpg", body);
  // The only request that passes every check is the one that reaches storing, and it fails there.
  EXPECT_NE(admitted.body.find("Cannot store the upload"), std::string::npos) << admitted.body;
}

TEST_F(Attack, OneUploadAtATimePerSessionAndAnOverallDeadline) {
  std::string id = startOverHttp();
  openCropWindow(id);
  server->UploadDeadline = std::chrono::seconds(2);
  int slow = connectTo(port(), 20);
  // Declares 1 MiB and sends no body, so this upload stays open on the session.
  std::string head = uploadHead(id, 1 << 20);
  ASSERT_EQ(::send(slow, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  auto begun = std::chrono::steady_clock::now();
  // Gives the server time to take up the first upload before the second one arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  RawAnswer second = rawExchange(port(), uploadHead(id, 10) + "0123456789");
  // A second upload on the same session, complete and only 10 bytes long, is turned away with 429
  // while the first is still open.
  EXPECT_EQ(second.status, 429) << second.body;

  // A byte every quarter second keeps each read alive but not the upload.
  bool closed = false;
  // One byte every 250 ms for at most 10 seconds. MSG_NOSIGNAL makes a send on a closed socket
  // fail instead of raising SIGPIPE. The recv uses MSG_DONTWAIT, so it never blocks, and a result
  // of 0 means the server has closed the connection.
  while (!closed && std::chrono::steady_clock::now() - begun < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    closed = ::send(slow, "x", 1, MSG_NOSIGNAL) != 1;
    char byte;
    if (!closed) closed = ::recv(slow, &byte, 1, MSG_DONTWAIT) == 0;
  }
  ::close(slow);
  EXPECT_TRUE(closed);
  // With a 2-second deadline, the connection must close well inside 5 seconds, even though bytes
  // kept arriving.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // After a short pause, the abandoned upload has left no .part file in temp.
  EXPECT_TRUE(filesEndingWith(startFolder() / "temp", ".part").empty());
}

TEST_F(Attack, UploadsLeftByADeadProcessAreClearedAtStart) {
  // A file named like an upload's temporary file is removed at start; keep.txt, named otherwise,
  // must survive.
  writeFile(startFolder() / "temp" / "upload-0123456789abcdef.part", "half");
  writeFile(startFolder() / "temp" / "keep.txt", "not ours to remove");
  restartHttp();
  EXPECT_FALSE(fs::exists(startFolder() / "temp" / "upload-0123456789abcdef.part"));
  EXPECT_TRUE(fs::exists(startFolder() / "temp" / "keep.txt"));
  // Removed by hand so that later tests start with an empty temp folder.
  fs::remove(startFolder() / "temp" / "keep.txt");
}

TEST_F(Attack, PagesAndPicturesCarryProtectiveHeaders) {
  RawAnswer page = httpRequest(port(), "GET", "/");
  // The page may not be framed and may not load plugin objects.
  EXPECT_NE(header(page, "content-security-policy").find("frame-ancestors 'none'"), std::string::npos) << page.headers;
  EXPECT_NE(header(page, "content-security-policy").find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(header(page, "x-frame-options"), "DENY");
  EXPECT_EQ(header(page, "referrer-policy"), "same-origin");
  writeFile(startFolder() / "temp" / "note.html", "<script>alert(1)</script>");
  // Both files are answered 200 with a sandboxing policy and nosniff, including an HTML file
  // placed in temp, so its script cannot run as a page of the site.
  for (const char* picture : {"/images/upload.png", "/temp/note.html"}) {
    RawAnswer answer = httpRequest(port(), "GET", picture);
    EXPECT_EQ(answer.status, 200) << picture;
    EXPECT_EQ(header(answer, "content-security-policy"), "default-src 'none'; sandbox") << picture;
    EXPECT_EQ(header(answer, "x-content-type-options"), "nosniff") << picture;
  }
  fs::remove(startFolder() / "temp" / "note.html");

  RawAnswer head = httpRequest(port(), "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  // A HEAD request reports the same length as the GET and sends no body.
  EXPECT_EQ(header(head, "content-length"), header(page, "content-length"));
  EXPECT_TRUE(head.body.empty());
}
