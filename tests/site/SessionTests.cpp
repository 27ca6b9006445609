// Starting a session: the setup, the theme and the page scripts it reads, and how each
// failure ends the session with the exception page while the server goes on.

#include <fstream>
#include <functional>
#include <optional>

#include "front/Main.h"
#include "session/MainModule.h"
#include "settings/Settings.h"
#include "tests/site/SiteFixture.h"

namespace fs = std::filesystem;

namespace {

std::string writeFile(const std::string& name, const std::string& bytes) {
  // Written in binary mode so that "\r\n" reaches the file unchanged.
  fs::path path = fs::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// Moves a page script away for the life of the object.
struct MissingFile {
  fs::path path, aside;
  // The file is renamed back in the destructor, which runs even when an ASSERT leaves the test
  // early.
  explicit MissingFile(const fs::path& p) : path(p), aside(p.string() + ".away") { fs::rename(path, aside); }
  ~MissingFile() { fs::rename(aside, path); }
};

// The page's text as the browser shows it (the message is HTML-escaped in the page).
std::string shownText(std::string page) {
  // Only "&#39;" is turned back, so expected messages with apostrophes, such as "doesn't" or
  // "Can't", match. Other escapes stay as they are.
  for (std::size_t at; (at = page.find("&#39;")) != std::string::npos;) page.replace(at, 5, "'");
  return page;
}

}  // namespace

TEST(PageScriptLines, LineEndsAndLastLine) {
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"<script>\r\nvar x = 1;", {"<script>", "var x = 1;"}},
  };
  for (const Case& c : cases) {
    // The same file is rewritten for each case.
    std::string path = writeFile("quorvel-lines.txt", c.bytes);
    EXPECT_EQ(loadLines(path), c.lines) << "for " << testing::PrintToString(std::string(c.bytes));
  }
  // textOf puts CRLF after every line, the last included, and gives an empty string for no lines.
  EXPECT_EQ(textOf({"a", "b"}), "a\r\nb\r\n");
  EXPECT_EQ(textOf({}), "");
}

class SessionStart : public SiteTest {};

TEST_F(SessionStart, DemoSiteStartsWithSetupThemeAndScripts) {
  Json response = start();
  ASSERT_FALSE(response.contains("exception")) << response.dump();
  ASSERT_TRUE(opensForm(response, "MainForm"));
  inSession([] {
    // These values come from the demo database's setup and theme rows and from the page scripts in
    // the start folder.
    TMainModule& module = MainModule();
    EXPECT_EQ(module.imgFolder, "/images/");
    EXPECT_FALSE(module.siteName.empty());
    EXPECT_EQ(module.curTheme_id, 1);
    EXPECT_EQ(module.curTheme.siteWidth, 1280);
    EXPECT_EQ(module.curTheme.imgLogo80Url, "/images/logo80.png");
    EXPECT_FALSE(module.tickerScript->empty());
    EXPECT_TRUE(module.deskScript != nullptr);
  });
}

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> previous;
  // Remembers any earlier value so the destructor can put it back, or unset the variable if it had
  // none.
  ScopedEnv(const char* n, const char* value) : name(n) {
    if (const char* old = getenv(n)) previous = old;
    setenv(n, value, 1);
  }
  ~ScopedEnv() {
    if (previous) setenv(name.c_str(), previous->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST_F(SessionStart, FailuresEndCreationWithTheExceptionPage) {
  struct Case {
    const char* what;
    std::function<void(TestDatabase&)> arrange;
    const char* message;
  } cases[] = {
      {"setup table missing", [](TestDatabase& d) { d.exec("drop table setup"); }, "doesn't exist"},
      {"declared column missing", [](TestDatabase& d) { d.exec("alter table setup drop column sitename"); },
       "setupQuery: Field 'sitename' not found"},
      {"page script missing", [](TestDatabase&) {}, "tickerscript.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A database of its own for each case, so dropping the setup table or a column leaves the
    // fixture's db untouched.
    TestDatabase own;
    own.setEnvironment();
    c.arrange(own);
    std::optional<MissingFile> missing;
    // Only the third case moves a page script away. The optional restores it at the end of the
    // iteration, before the next case.
    if (std::string(c.what) == "page script missing") missing.emplace(startFolder() / "files" / "tickerscript.html");
    Json response = start();
    ASSERT_TRUE(response.contains("exception")) << response.dump();
    std::string page = shownText(response["exception"]);
    EXPECT_NE(page.find("An Exception has occured in application:"), std::string::npos);
    EXPECT_NE(page.find(c.message), std::string::npos) << page;
    EXPECT_NE(page.find("Restart application"), std::string::npos);
    // A session that failed to start is not kept.
    EXPECT_EQ(engine->sessionCount(), 0u);
  }
  // The server goes on: the next session starts normally.
  EXPECT_FALSE(start().contains("exception"));
}

TEST_F(SessionStart, UnreachableOrRefusedDatabaseGivesTheServersMessage) {
  struct Case {
    const char* variable;
    const char* value;
    const char* message;
  } cases[] = {
      {"QUORVEL_DB_PASSWORD", "not-the-password", "Access denied"},
      {"QUORVEL_DB_NAME", "no_such_database_here", "Unknown database"},
      {"QUORVEL_DB_PORT", "1", "Can't connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    // One variable is overridden per case and put back when the iteration ends. Port 1 gives a
    // connection failure rather than a refusal.
    ScopedEnv env(c.variable, c.value);
    Json response = start();
    ASSERT_TRUE(response.contains("exception")) << response.dump();
    std::string page = shownText(response["exception"]);
    EXPECT_NE(page.find(c.message), std::string::npos) << page;
    EXPECT_EQ(page.find("kzwp"), std::string::npos) << "the password must never be shown";
  }
}

TEST_F(SessionStart, SessionsHoldNoDatabaseConnectionBetweenRequests) {
  // Connections to this test's database; the fixture's own is one of them.
  auto connections = [this] {
    // Counts the server's connections to this database, the fixture's own included.
    return db.scalar("select count(*) from information_schema.processlist where db = '" + db.name() + "'");
  };
  std::vector<std::string> sessions;
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(start().contains("exception"));
    // Opening the editor reads the database, so each of the five sessions has used a connection.
    ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
    sessions.push_back(sessionId);
  }
  // Still two after five sessions: connections are not kept per session.
  EXPECT_EQ(connections(), "2");
  // A handler that fails on the database gives its connection back too.
  db.exec("drop table story");
  // Dropping the story table makes the handler fail with one error. The count stays the same, and
  // every session is still alive.
  EXPECT_EQ(errors(click("EditForm.SpeedButton3")).size(), 1u);
  EXPECT_EQ(connections(), "2");
  EXPECT_EQ(engine->sessionCount(), sessions.size());
}

TEST_F(SessionStart, SetupAndThemeEdgeCases) {
  // Several setup rows: the first the server returns is used.
  db.exec("insert into setup (sitename, slogan, baseurl, theme_id, imgFolder) "
          "values ('Second', 'Other', 'http://x/', 2, '/pictures/')");
  start();
  // The inserted row names '/pictures/', so '/images/' shows that the original row was the one
  // used.
  inSession([] { EXPECT_EQ(MainModule().imgFolder, "/images/"); });

  // No theme row for the setup's theme: empty colours, width 1280, panels without colour.
  db.exec("update setup set theme_id = 99");
  start();
  inSession([] {
    TMainModule& module = MainModule();
    EXPECT_EQ(module.curTheme.siteWidth, 1280);
    EXPECT_EQ(module.curTheme.sidePanelCol, "");
    EXPECT_EQ(MainForm()->panLeft->Color(), web::clNone);
  });

  // A theme without a width gives 0.
  db.exec("update setup set theme_id = 1; update theme set siteWidth = NULL where theme_id = 1");
  start();
  inSession([] { EXPECT_EQ(MainModule().curTheme.siteWidth, 0); });

  // An empty setup table: empty texts and theme 0.
  db.exec("delete from setup");
  start();
  inSession([] {
    // With no setup row, texts stay empty and the theme id is 0.
    EXPECT_EQ(MainModule().imgFolder, "");
    EXPECT_EQ(MainModule().curTheme_id, 0);
  });
}

TEST_F(SessionStart, EmptyPageScriptStartsNormally) {
  fs::path desk = startFolder() / "files" / "deskscript.html";
  fs::path aside = desk.string() + ".keep";
  // The original file is set aside and an empty one is written in its place.
  fs::rename(desk, aside);
  std::ofstream(desk).close();
  Json response = start();
  // Put back right after the start and before any assertion, so a failure cannot leave the empty
  // file behind.
  fs::remove(desk);
  fs::rename(aside, desk);
  ASSERT_FALSE(response.contains("exception")) << response.dump();
  inSession([] { EXPECT_TRUE(MainModule().deskScript->empty()); });
}

TEST_F(SessionStart, ChangesReachOnlyLaterSessions) {
  start();
  std::string first = sessionId;
  db.exec("update setup set slogan = 'Changed slogan'");
  // sessionId still names the first session, which keeps the slogan it read at its start.
  inSession([] { EXPECT_NE(MainModule().siteSlogan, "Changed slogan"); });
  start();
  inSession([] { EXPECT_EQ(MainModule().siteSlogan, "Changed slogan"); });
}

TEST_F(SessionStart, SessionsShareThePageScriptsTheyReadAlike) {
  auto scriptsNow = [this] {
    std::vector<web::SharedLines> held;
    inSession([&] {
      TMainModule& m = MainModule();
      held = {m.deskScript, m.menuScript, m.ftScript, m.headerScript, m.tickerScript};
    });
    return held;
  };
  start();
  auto first = scriptsNow();
  start();
  auto second = scriptsNow();
  // The same pointer in both sessions means one copy of each script was read once and shared.
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].get(), second[i].get()) << i;

  // A changed file reaches the next session only; the earlier ones keep what they read.
  fs::path desk = startFolder() / "files" / "deskscript.html";
  fs::path aside = desk.string() + ".keep";
  fs::copy_file(desk, aside, fs::copy_options::overwrite_existing);
  // Appended with CRLF, so the appended line reads back without its line end.
  std::ofstream(desk, std::ios::app) << "<!-- changed -->\r\n";
  start();
  auto third = scriptsNow();
  EXPECT_NE(third[0].get(), first[0].get());
  EXPECT_EQ(third[0]->back(), "<!-- changed -->");
  EXPECT_NE(first[0]->back(), "<!-- changed -->");
  // Index 2 is ftScript, which did not change and so stays shared.
  EXPECT_EQ(third[2].get(), first[2].get());

  // The process keeps what it read, so a file rewritten in place to the same size must still
  // reach the next session.
  std::ofstream(desk, std::ios::in | std::ios::out) << "<!-- CHANGED -->\r\n";
  start();
  auto fourth = scriptsNow();
  fs::rename(aside, desk);
  EXPECT_EQ(fourth[0]->size(), third[0]->size());
  EXPECT_EQ(fourth[0]->front(), "<!-- CHANGED -->");
  EXPECT_NE(third[0]->front(), "<!-- CHANGED -->");
  // Put back, the file is read again.
  start();
  // The copy made before the changes is back, so its last line matches the first session's again.
  EXPECT_EQ(scriptsNow()[0]->back(), first[0]->back());
}

TEST(ServerSettings, HandlerThreadsComeFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    // 0 means the server module must throw at construction.
    std::size_t threads;  // 0: refused at start
  } cases[] = {{nullptr, 16}, {"", 16}, {"1", 1}, {"64", 64}, {"1024", 1024},
               {"0", 0},      {"1025", 0}, {"-2", 0}, {"8x", 0}, {"many", 0}};
  for (const Case& c : cases) {
    ScopedEnv open("QUORVEL_OPEN_BROWSER", "0");
    ScopedEnv threads("QUORVEL_HANDLER_THREADS", c.value ? c.value : "");
    // The empty value set just above is removed for the unset case. The destructor then restores
    // whatever was there before.
    if (!c.value) unsetenv("QUORVEL_HANDLER_THREADS");
    if (c.threads) {
      EXPECT_EQ(TServerModule().handlerThreads, c.threads) << (c.value ? c.value : "unset");
    } else {
      EXPECT_THROW(TServerModule(), std::runtime_error) << c.value;
    }
  }
}

TEST(ServerSettings, RouteIsShortLowerCaseLettersAndDigits) {
  struct Case {
    const char* value;
    bool taken;
  } cases[] = {{"", true},         {"a1", true},        {"0", true},          {"abcdefghij012345", true},
               {"abcdefghij0123456", false}, {"A1", false}, {"a-1", false},  {"a_1", false},
               {"a 1", false},     {"a1\n", false},     {"\xc3\xa91", false}, {"a1/", false}};
  ScopedEnv open("QUORVEL_OPEN_BROWSER", "0");
  for (const Case& c : cases) {
    ScopedEnv route("QUORVEL_ROUTE", c.value);
    if (c.taken) {
      EXPECT_EQ(TServerModule().Route, c.value);
    } else {
      EXPECT_THROW(TServerModule(), settings::Invalid) << c.value;
    }
  }
}

TEST(ServerSettings, PortAndUploadLimit) {
  ScopedEnv open("QUORVEL_OPEN_BROWSER", "0");
  {
    ScopedEnv port("QUORVEL_HTTP_PORT", "9123");
    ScopedEnv limit("QUORVEL_UPLOAD_LIMIT_MB", "5");
    TServerModule module;
    EXPECT_EQ(module.Port, 9123);
    // The limit is given in MiB and held in bytes: 5 << 20 is 5,242,880.
    EXPECT_EQ(module.UploadLimit, 5u << 20);
  }
  // Out of range, not a number, and negative.
  for (const char* bad : {"70000", "http", "-1"}) {
    ScopedEnv port("QUORVEL_HTTP_PORT", bad);
    EXPECT_THROW(TServerModule(), std::runtime_error) << bad;
  }
}
