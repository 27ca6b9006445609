// Sessions, pages, modal windows and events through the engine, as the HTTP layer calls it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/web/TestClient.h"

namespace testsite {
namespace {

using web::Json;

TEST_F(EngineTest, StartSendsThePageAsItStandsAfterItsShowHandler) {
  Json answer = start(1234, 567);
  // The session id must be exactly 32 characters, all lowercase hexadecimal digits.
  ASSERT_EQ(sessionId.size(), 32u);
  EXPECT_EQ(sessionId.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The start answer is numbered 0, so the first event the page sends carries sequence 1.
  EXPECT_EQ(answer["seq"], 0);
  ASSERT_EQ(ops(answer), (std::vector<std::string>{"form", "script"}));
  const Json& form = answer["changes"][0]["form"];
  EXPECT_EQ(form["id"], "MainForm");
  EXPECT_EQ(form["kind"], "form");
  // The main form is sent without a "modal" property at all, not with false.
  EXPECT_FALSE(form["props"].contains("modal"));  // a page, the browser's default
  EXPECT_EQ(form["props"]["clientWidth"], 1234);
  EXPECT_EQ(form["props"]["clientHeight"], 567);
  // The caption already shows the show handler's count, so the page is sent only after that
  // handler has run once.
  EXPECT_EQ(node(form, "MainForm.lblStatus")["props"]["caption"], "Shown 1");
  EXPECT_EQ(page().shows, 1);
  // A second start opens a second, separate session; the count of 2 shows the first one is kept
  // alongside it.
  EXPECT_EQ(start()["session"].get<std::string>().size(), 32u);
  // The first answer's session no longer matches the fixture's current id, which now belongs to
  // the second start.
  EXPECT_NE(sessionId, answer["session"]);
  EXPECT_EQ(engine->sessionCount(), 2u);
}

TEST_F(EngineTest, AFailingSessionModuleGivesTheExceptionPageAndNoSession) {
  module.brokenModule = true;
  Json answer = start();
  // A failing session module gives an "exception" HTML page in place of any changes.
  ASSERT_TRUE(answer.contains("exception"));
  std::string html = answer["exception"];
  EXPECT_NE(html.find("An Exception has occured in application:"), std::string::npos);
  EXPECT_NE(html.find(">Session module failed: database unreachable</p>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/\">Restart application</a>"), std::string::npos);
  EXPECT_EQ(engine->sessionCount(), 0u);
}

TEST_F(EngineTest, AFailingPageConstructorGivesTheExceptionPageWithTheMessageEscaped) {
  module.brokenPage = true;
  std::string html = start()["exception"];
  // The page's error message appears with <, >, & and the double quotes turned into HTML entities.
  EXPECT_NE(html.find("The page could not be built: &lt;missing&gt; &amp; &quot;broken&quot;"),
            std::string::npos);
  EXPECT_EQ(engine->sessionCount(), 0u);
}

TEST_F(EngineTest, AFailingShowHandlerIsShownAsAnErrorAndTheSessionGoesOn) {
  module.brokenShow = true;
  Json answer = start();
  // The page and its script still go out, and the handler's failure follows them as a separate
  // "error" change.
  EXPECT_EQ(ops(answer), (std::vector<std::string>{"form", "script", "error"}));
  // The caption set before the failure is kept in the sent page.
  EXPECT_EQ(node(answer["changes"][0]["form"], "MainForm.lblStatus")["props"]["caption"], "Shown 1");
  EXPECT_EQ(texts(answer, "error"), std::vector<std::string>{"The show handler failed"});
  // After the failed show handler the session still answers events normally.
  EXPECT_EQ(texts(click("MainForm.sbMessage"), "message"), std::vector<std::string>{"Hello from the server"});
}

TEST_F(EngineTest, ModalWindowsStackAndTheirCallbacksGetTheResult) {
  start();
  Json opened = click("MainForm.sbOpenWindow");
  // Opening a window sends the whole new form, then a "set" for what the window's own show code
  // changed.
  ASSERT_EQ(ops(opened), (std::vector<std::string>{"form", "set"}));
  EXPECT_EQ(opened["changes"][0]["form"]["id"], "TestWindow");
  EXPECT_EQ(opened["changes"][0]["form"]["props"]["modal"], true);
  EXPECT_EQ(opened["changes"][1]["id"], "TestWindow.lblWindow");
  EXPECT_EQ(opened["changes"][1]["props"]["caption"], "Window shown");

  Json nested = click("TestWindow.sbNested");
  EXPECT_EQ(nested["changes"][0]["form"]["id"], "TestWindow2");
  // The nested window becomes the top form, above the first window.
  EXPECT_EQ(session().topForm()->Name(), "TestWindow2");

  Json second = click("TestWindow2.sbOk2");
  // Closing sends the "close" before the message that the closing callback produced.
  EXPECT_EQ(ops(second), (std::vector<std::string>{"close", "message"}));
  EXPECT_EQ(second["changes"][0]["id"], "TestWindow2");
  // Result 1 comes from the OK button; the first window stays open until its own OK is pressed.
  EXPECT_EQ(texts(second, "message"), std::vector<std::string>{"TestWindow2 closed with 1"});

  Json first = click("TestWindow.sbOk");
  EXPECT_EQ(texts(first, "message"), std::vector<std::string>{"TestWindow closed with 1"});
  // Once every window is closed, the main form is on top again.
  EXPECT_EQ(session().topForm(), session().mainForm());
}

TEST_F(EngineTest, TheWindowsOwnCloseControlGivesResultTwo) {
  start();
  click("MainForm.sbOpenWindow");
  // A "close" event naming the window itself, as the window's own close control sends it, closes
  // it with result 2.
  Json closed = send({{"id", "TestWindow"}, {"name", "close"}, {"params", Json::object()}});
  EXPECT_EQ(ops(closed), (std::vector<std::string>{"close", "message"}));
  EXPECT_EQ(texts(closed, "message"), std::vector<std::string>{"TestWindow closed with 2"});

  click("MainForm.sbOpenWindow");
  // The Cancel button gives result 2 as well.
  EXPECT_EQ(texts(click("TestWindow.sbCancel"), "message"),
            std::vector<std::string>{"TestWindow closed with 2"});
}

TEST_F(EngineTest, TheAccessorCreatesAFreshWindowAfterAClose) {
  start();
  click("MainForm.sbOpenWindow");
  // The value typed into the window's edit is sent with the OK click, just before the window
  // closes.
  click("TestWindow.sbOk", Json::array({{{"id", "TestWindow.edWindow"}, {"value", "typed"}}}));
  // A closed window is no longer found by name in the session.
  EXPECT_EQ(session().formByName("TestWindow"), nullptr);

  Json reopened = click("MainForm.sbOpenWindow");
  const Json& form = reopened["changes"][0]["form"];
  // The reopened window is a new instance: the earlier typed text and the close counter are not
  // carried over.
  EXPECT_EQ(node(form, "TestWindow.edWindow")["props"]["text"], "");
  auto* window = static_cast<TTestWindow*>(session().formByName("TestWindow"));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->closes, 0);
  EXPECT_EQ(window->edWindow->Text(), "");
}

// name labels the case and becomes the test name; id is the control the forged click names.
struct Forgery {
  const char* name;
  const char* id;
};

class RefusedEventTest : public EngineTest, public ::testing::WithParamInterface<Forgery> {};

TEST_P(RefusedEventTest, NeverReachesTheSiteAndIsLoggedOnce) {
  start();
  // In the "covered" case a modal window is opened first, so the main form's button lies beneath
  // it.
  if (std::string(GetParam().name) == "covered") click("MainForm.sbOpenWindow");
  if (std::string(GetParam().name) == "hidden parent") {
    // The panel is hidden directly inside the session's scope, and takeChanges drains the change
    // it queued so the browser is never told of it.
    web::SessionScope scope(session());
    page().panBottom->setVisible(false);
    session().takeChanges();
  }
  ::testing::internal::CaptureStderr();
  Json first = click(GetParam().id);
  Json second = click(GetParam().id);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first["changes"], Json::array());
  EXPECT_EQ(second["changes"], Json::array());
  // Both clicks are answered with their own sequence numbers and no changes, so the first one
  // carries one less than the last one sent.
  EXPECT_EQ(first["seq"], seq - 1);
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n';
  // Two refused clicks must together produce exactly one log line, and that line must name the
  // forged id.
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find(GetParam().id), std::string::npos);
  // The session is still usable.
  if (std::string(GetParam().name) != "covered") {
    EXPECT_EQ(texts(click("MainForm.sbMessage"), "message"),
              std::vector<std::string>{"Hello from the server"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, RefusedEventTest,
    ::testing::Values(Forgery{"hidden", "MainForm.sbHidden"}, Forgery{"disabled", "MainForm.sbDisabled"},
                      Forgery{"hidden parent", "MainForm.lblStatus"},
                      Forgery{"covered", "MainForm.sbMessage"}, Forgery{"missing", "MainForm.sbNothing"},
                      Forgery{"unknown form", "EditForm.sbMessage"},
                      Forgery{"closed window", "TestWindow.sbOk"}),
    [](const auto& info) {
      // Test parameter names may only hold letters, digits and underscores, so spaces become
      // underscores.
      std::string name = info.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

TEST_F(EngineTest, ValuesAreAppliedBeforeTheHandlerAndNotEchoed) {
  start();
  Json values = Json::array({
      {{"id", "MainForm.edName"}, {"value", "Ada <Lovelace>"}},
      {{"id", "MainForm.meNotes"}, {"value", "line one\nline two"}},
      {{"id", "MainForm.cbAgree"}, {"value", true}},
      {{"id", "MainForm.cbColour"}, {"value", 2}},
      {{"id", "MainForm.pcTabs"}, {"value", 1}},
      {{"id", "MainForm.nothing"}, {"value", "ignored"}},
      {{"id", "MainForm.cbAgree"}, {"value", "not a bool"}},
      {{"id", "MainForm.cbColour"}, {"value", 7}},
  });
  Json answer = click("MainForm.sbEcho", values);
  // Values the browser sent are applied to the controls before the handler runs but are not sent
  // back as "set" changes, so only the message remains.
  EXPECT_EQ(ops(answer), std::vector<std::string>{"message"});
  // The unknown id is skipped, and the later checkbox value that is not a bool and the colour
  // index 7 are also ignored, so agree=1 and colour=2 from the earlier entries remain.
  EXPECT_EQ(texts(answer, "message"),
            std::vector<std::string>{"name=Ada <Lovelace>|notes=line one\nline two|agree=1|colour=2|tab=1|row="});
}

TEST_F(EngineTest, AHandlerErrorIsShownAfterItsEarlierOutputAndTheSessionGoesOn) {
  start();
  Json answer = click("MainForm.sbThrow");
  // Output made before the handler threw is kept and comes before the error.
  EXPECT_EQ(ops(answer), (std::vector<std::string>{"message", "error"}));
  EXPECT_EQ(texts(answer, "message"), std::vector<std::string>{"Before the error"});
  EXPECT_EQ(texts(answer, "error"), std::vector<std::string>{"Test failure: the handler threw"});
  EXPECT_EQ(texts(click("MainForm.sbMessage"), "message"), std::vector<std::string>{"Hello from the server"});
}

TEST_F(EngineTest, ARetriedRequestIsAnsweredAgainWithoutRunningTwice) {
  start();
  Json resize = {{"id", "MainForm"}, {"name", "screenresize"}, {"params", {{"width", 800}, {"height", 600}}}};
  // The same request text, with the same sequence number 1, is sent twice.
  std::string request = body(resize, Json::array(), 1);
  std::string first = engine->event(request);
  std::string again = engine->event(request);
  // The retry gets a byte-for-byte copy of the first answer and the handler does not run again, so
  // resizes stays 1.
  EXPECT_EQ(first, again);
  EXPECT_EQ(page().resizes, 1);
  EXPECT_EQ(Json::parse(first)["changes"][0]["props"]["caption"], "Size 800x600");

  engine->event(body(resize, Json::array(), 2));
  EXPECT_EQ(page().resizes, 2);
  // Sequence 1 is stale once 2 has run: it is answered with seq 1 and no changes, and nothing
  // runs.
  Json stale = Json::parse(engine->event(body(resize, Json::array(), 1)));
  EXPECT_EQ(stale["seq"], 1);
  EXPECT_EQ(stale["changes"], Json::array());
  EXPECT_EQ(page().resizes, 2);
}

TEST_F(EngineTest, AnEventNamingTheStartIsAnsweredWithNoChanges) {
  start();
  Json resize = {{"id", "MainForm"}, {"name", "screenresize"}, {"params", {{"width", 800}, {"height", 600}}}};
  // Sequence 0 names the start answer, which was already given, so the event does not run.
  Json answer = Json::parse(engine->event(body(resize, Json::array(), 0)));
  EXPECT_EQ(answer, Json::parse(R"({"seq":0,"changes":[]})"));
  EXPECT_EQ(page().resizes, 0);
  // The remembered answer stays under 64 bytes, so the full start page is not what a retry of 0
  // would get.
  EXPECT_LT(session().lastResponse.size(), 64u);
  // The next sequence number, 1, still runs normally after that.
  EXPECT_EQ(Json::parse(engine->event(body(resize, Json::array(), 1)))["changes"][0]["props"]["caption"],
            "Size 800x600");
}

TEST_F(EngineTest, ThePageFollowsTheBrowserSizeWhileAWindowCoversIt) {
  start();
  click("MainForm.sbOpenWindow");
  Json answer = send({{"id", "MainForm"}, {"name", "screenresize"}, {"params", {{"width", 640}, {"height", 480}}}});
  // The resize reaches the main form even while a modal window is on top, though clicks on that
  // form are refused then.
  EXPECT_EQ(page().resizes, 1);
  EXPECT_EQ(page().ClientWidth(), 640);
  EXPECT_EQ(answer["changes"][0]["id"], "MainForm.lblStatus");
}

TEST_F(EngineTest, IdleSessionsEndAfterTheTimeOutAndActivityKeepsThemAlive) {
  auto now = web::Engine::Clock::now();
  // The engine reads its time through this hook, so the test moves the clock by hand.
  engine->now = [&] { return now; };
  start();
  using std::chrono::minutes;
  now += minutes(9);
  EXPECT_EQ(engine->endIdleSessions(now), 0u);
  // An "activity" event with no control id is enough to count as activity for the session.
  send({{"name", "activity"}, {"params", Json::object()}});
  now += minutes(9);
  EXPECT_EQ(engine->endIdleSessions(now), 0u);
  now += minutes(1) + std::chrono::milliseconds(1);
  // Nine minutes after the activity the session is kept; ten minutes and one millisecond after it,
  // the session is ended.
  EXPECT_EQ(engine->endIdleSessions(now), 1u);
  EXPECT_EQ(engine->sessionCount(), 0u);

  Json answer = click("MainForm.sbMessage");
  ASSERT_TRUE(answer.contains("invalid"));
  std::string html = answer["invalid"];
  EXPECT_NE(html.find(">Invalid session or session Timeout.</p>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/\">Restart application</a>"), std::string::npos);
  // An ended session gets the invalid-session page, not the exception page.
  EXPECT_EQ(html.find("An Exception"), std::string::npos);
}

TEST_F(EngineTest, MalformedOrUnknownSessionsGetTheInvalidSessionPage) {
  start();
  // The cases are text that is not JSON, an array, a missing session, a missing seq, an unknown
  // session, and a seq given as a string.
  for (const std::string& request :
       {std::string("not json"), std::string("[]"), std::string("{\"seq\": 1}"),
        Json{{"session", sessionId}}.dump(), Json{{"session", "0123"}, {"seq", 1}}.dump(),
        Json{{"session", sessionId}, {"seq", "1"}}.dump()})
    EXPECT_TRUE(Json::parse(engine->event(request)).contains("invalid")) << request;
}

// A refresh comes from the page's live stream: a page whose session has gone stays as it is
// (the reader's next act meets the invalid-session page), while the session's own refresh runs.
TEST_F(EngineTest, ARefreshOfASessionThatHasGoneLeavesThePageAsItIs) {
  Json refresh = {{"id", "MainForm"}, {"name", "refresh"}, {"params", Json::object()}};
  // A refresh for a session that is not known gets its own sequence number back with no changes,
  // not the invalid-session page.
  Json gone = Json::parse(engine->event(Json{{"session", "0123"}, {"seq", 4}, {"event", refresh}}.dump()));
  EXPECT_EQ(gone, (Json{{"seq", 4}, {"changes", Json::array()}}));
  start();
  Json live = send(refresh);
  EXPECT_FALSE(live.contains("invalid")) << live.dump();
  // Anything else of a session that has gone still meets the invalid-session page.
  EXPECT_TRUE(Json::parse(engine->event(Json{{"session", "0123"}, {"seq", 5}}.dump())).contains("invalid"));
}

TEST_F(EngineTest, AnUploadReachesItsHandlerAndTheTemporaryFileGoes) {
  start();
  // The session id in the file name keeps this temporary file apart from those of other tests.
  auto path = std::filesystem::temp_directory_path() / ("quorvel-upload-" + sessionId);
  std::ofstream(path) << std::string(1500, 'x');
  // The upload takes the next sequence number, like any other event.
  web::Answer stored = engine->upload(sessionId, ++seq, "MainForm.upFile", "notes.txt", path);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(texts(Json::parse(stored.body), "message"), std::vector<std::string>{uploadMessage("notes.txt", 1500)});
  // The engine removes the temporary file once the handler has received it.
  EXPECT_FALSE(std::filesystem::exists(path));

  // A refusal goes out as 400, and so does its retry, which gets the remembered answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::ofstream(path) << "x";
    // The first attempt takes a new sequence number; the second reuses it, making it a retry. The
    // edit control does not take uploads, so both attempts are refused.
    web::Answer refused = engine->upload(sessionId, attempt == 0 ? ++seq : seq, "MainForm.edName", "notes.txt", path);
    EXPECT_EQ(refused.status, 400) << attempt;
    EXPECT_TRUE(Json::parse(refused.body).contains("uploadError")) << attempt;
    // The temporary file is removed even when the upload is refused.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST_F(EngineTest, UploadDialogCarriesItsTextsAndTheLimit) {
  module.UploadLimit = 4096;
  start();
  Json answer = click("MainForm.sbUpload");
  ASSERT_EQ(ops(answer), std::vector<std::string>{"upload"});
  const Json& change = answer["changes"][0];
  EXPECT_EQ(change["id"], "MainForm.upFile");
  // The module's upload limit is sent along with the dialog.
  EXPECT_EQ(change["limit"], 4096);
  EXPECT_EQ(change["texts"]["noFile"], "Please Select a File");
  EXPECT_EQ(change["texts"]["browse"], "Browse...");
}

TEST_F(EngineTest, GridWithoutRowsShowsItsColumnsAndNoRows) {
  Json grid = node(start()["changes"][0]["form"], "MainForm.grdNumbers");
  EXPECT_EQ(grid["kind"], "grid");
  EXPECT_EQ(grid["props"]["rows"], Json::array());
  // A grid with no rows reports row -1.
  EXPECT_EQ(grid["props"]["row"], -1);
  EXPECT_EQ(grid["props"]["loadingText"], "Loading data...");
  EXPECT_EQ(grid["props"]["columns"],
            Json::parse(R"([{"field":"n","title":"Number","width":80,"alignment":"right"}])"));
}

TEST_F(EngineTest, GridShowsTheQueryRowsAndFollowsTheChosenRow) {
  module.withRows = true;
  Json grid = node(start()["changes"][0]["form"], "MainForm.grdNumbers");
  // Each row is sent as an array of strings, and the first row is chosen when the data opens.
  EXPECT_EQ(grid["props"]["rows"], Json::parse(R"([["1"],["2"]])"));
  EXPECT_EQ(grid["props"]["row"], 0);

  Json echo = click("MainForm.sbEcho", Json::array({{{"id", "MainForm.grdNumbers"}, {"value", 1}}}));
  EXPECT_EQ(ops(echo), std::vector<std::string>{"message"});
  // The client sends row 1, and the handler's report shows row=2.
  EXPECT_NE(texts(echo, "message")[0].find("|row=2"), std::string::npos);

  Json closed = click("MainForm.sbGridClose");
  ASSERT_EQ(ops(closed), std::vector<std::string>{"set"});
  EXPECT_EQ(closed["changes"][0]["props"]["rows"], Json::array());
  // Closing the grid's query sends empty rows and row -1 in one "set".
  EXPECT_EQ(closed["changes"][0]["props"]["row"], -1);
}

TEST_F(EngineTest, FrameHtmlIsSentEachTimeItIsSetAndAjaxEventsReachTheHandler) {
  start();
  Json again = click("MainForm.sbFrameAgain");
  ASSERT_EQ(ops(again), std::vector<std::string>{"set"});
  EXPECT_EQ(again["changes"][0]["id"], "MainForm.frmHtml");
  // The frame's HTML is sent again each time it is set, even when the content has not changed.
  EXPECT_NE(again["changes"][0]["props"]["html"].get<std::string>().find("frame script ran"), std::string::npos);

  Json ajax = send({{"id", "MainForm.frmHtml"},
                    {"name", "ajax"},
                    {"params", {{"event", "cropData"}, {"values", {"x=1", "y=2.5"}}}}});
  // An ajax event carries its own event name and a list of values, which reach the frame's
  // handler.
  EXPECT_EQ(texts(ajax, "message"), std::vector<std::string>{"ajax cropData: x=1, y=2.5"});
}

TEST_F(EngineTest, APictureIsSentAsADataUrlAndABadFileLeavesItAsItWas) {
  auto folder = std::filesystem::temp_directory_path() / "quorvel-web-picture";
  std::filesystem::create_directories(folder / "files");
  // StartPath ends with a slash, as the HttpFixture sets it too.
  module.StartPath = folder.string() + "/";
  std::ofstream(folder / "files" / "picture.png", std::ios::binary) << testPicturePng();
  start();
  Json loaded = click("MainForm.sbPicture");
  ASSERT_EQ(ops(loaded), std::vector<std::string>{"set"});
  std::string src = loaded["changes"][0]["props"]["src"];
  // The picture is sent inline as a base64 PNG data URL.
  EXPECT_EQ(src.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);

  std::ofstream(folder / "files" / "picture.png", std::ios::binary) << "GIF89a not a png";
  Json refused = click("MainForm.sbPicture");
  EXPECT_EQ(ops(refused), std::vector<std::string>{"error"});
  // A file that is not a PNG gives an error, and the image keeps its earlier source.
  EXPECT_EQ(page().imgPicture->prop("src"), src);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace testsite
