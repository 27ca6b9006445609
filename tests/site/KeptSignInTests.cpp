// "Keep me signed in": the cookie the sign-in sets, and a new session that brings it back,
// after a restart, on a second server of the site, and no longer after a sign-out or a new
// password.

#include "editor/KeptSignIn.h"
#include "tests/site/NewsroomFixture.h"

TEST(Cookies, OnlyWellFormedOnesAreTaken) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* header;
    Map cookies;
  } cases[] = {
      {"a=1; b=two", {{"a", "1"}, {"b", "two"}}},
      {"  a = 1 ;b=\"quoted\"", {{"a", "1"}, {"b", "quoted"}}},
      {"a=1; a=2", {{"a", "1"}}},
      {"novalue; =x; c=<script>; d=ok", {{"d", "ok"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(web::cookiesOf(c.header), c.cookies) << c.header;
  const std::string tooLong(web::kMaxCookieValue + 1, 'x');
  EXPECT_EQ(web::cookiesOf("k=" + tooLong + "; e=1"), (Map{{"e", "1"}}));
  std::string many;
  for (int i = 0; i < 100; ++i) many += "c" + std::to_string(i) + "=1; ";
  EXPECT_EQ(web::cookiesOf(many).size(), web::kMaxCookies);
}

class KeptSignIn : public Newsroom {
protected:
  // Signs in with "Keep me signed in" and returns the cookie's Set-Cookie value.
  std::string signInKept(const std::string& name, const std::string& address) {
    start(1443, 900, address);
    click("MainForm.panLeft");
    Json request = {{"session", sessionId}, {"seq", ++seq},
                    {"values", {value("SignInForm.edName", name), value("SignInForm.edPassword", kPassword),
                                value("SignInForm.cbKeep", true)}},
                    {"event", {{"id", "SignInForm.btnSignIn"}, {"name", "click"}, {"params", Json::object()}}}};
    web::Answer answer = engine->eventAnswer(request.dump());
    EXPECT_TRUE(opensForm(Json::parse(answer.body), "EditForm")) << answer.body;
    return answer.cookies.size() == 1 ? answer.cookies[0] : "";
  }
  static std::string tokenOf(const std::string& setCookie) {
    const std::string prefix = std::string(kKeptSignInCookie) + "=";
    return setCookie.starts_with(prefix) ? setCookie.substr(prefix.size(), setCookie.find(';') - prefix.size()) : "";
  }
  // A new session on `on` from a browser that holds the token: whether the editor opens at once.
  bool editorOpensWithToken(web::Engine& on, const std::string& token, const std::string& address) {
    web::SessionOrigin origin{address, false, {{kKeptSignInCookie, token}}};
    Json started = Json::parse(on.start(Json{{"width", 1443}, {"height", 900}}.dump(), origin));
    Json request = {{"session", started.value("session", "")}, {"seq", 1}, {"values", Json::array()},
                    {"event", {{"id", "MainForm.panLeft"}, {"name", "click"}, {"params", Json::object()}}}};
    return opensForm(Json::parse(on.event(request.dump())), "EditForm");
  }
};

TEST_F(KeptSignIn, TheCookieNamesAHashedTokenAndOpensTheEditorAfterARestartAndOnASecondServer) {
  const std::string cookie = signInKept("edd", "198.51.100.60");
  const std::string token = tokenOf(cookie);
  ASSERT_EQ(token.size(), 64u) << cookie;
  EXPECT_EQ(cookie.substr(cookie.find(';')), "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict");
  EXPECT_EQ(db.scalar("select count(*) from signin_token where tokenhash='" + tokenHash(token) + "'"), "1");
  EXPECT_EQ(db.scalar("select count(*) from signin_token where tokenhash='" + token + "'"), "0")
      << "the database holds no token itself";

  // The server restarts: its sessions are gone, the token is not.
  engine->endAllSessions();
  engine.reset();
  server = std::make_unique<TServerModule>();
  server->StartPath = startFolder().string() + "/";
  engine = std::make_unique<web::Engine>(*server);
  EXPECT_TRUE(editorOpensWithToken(*engine, token, "198.51.100.61"));
  // A second server of the same site.
  TServerModule otherServer;
  otherServer.StartPath = startFolder().string() + "/";
  web::Engine other(otherServer);
  EXPECT_TRUE(editorOpensWithToken(other, token, "198.51.100.62"));
  EXPECT_FALSE(editorOpensWithToken(other, std::string(64, 'a'), "198.51.100.63")) << "a made-up token";
  other.endAllSessions();
  EXPECT_NE(auditActions().find("sign-in:edd, sign-in:edd, sign-in:edd"), std::string::npos) << auditActions();
}

TEST_F(KeptSignIn, EndsOnSignOutAndOnANewPasswordAndIsSecureOnAnHttpsSite) {
  // Signing out in a session the token brought ends it, in the database and in the browser.
  const std::string token = tokenOf(signInKept("edd", "198.51.100.70"));
  ASSERT_TRUE(editorOpensWithToken(*engine, token, "198.51.100.71"));
  web::SessionOrigin origin{"198.51.100.72", false, {{kKeptSignInCookie, token}}};
  sessionId = Json::parse(engine->start(Json{{"width", 1443}, {"height", 900}}.dump(), origin)).value("session", "");
  seq = 0;
  ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
  Json request = {{"session", sessionId}, {"seq", ++seq}, {"values", Json::array()},
                  {"event", {{"id", "EditForm.btnSignOut"}, {"name", "click"}, {"params", Json::object()}}}};
  web::Answer out = engine->eventAnswer(request.dump());
  ASSERT_EQ(out.cookies.size(), 1u);
  EXPECT_TRUE(out.cookies[0].starts_with(std::string(kKeptSignInCookie) + "=; Path=/; Max-Age=0;")) << out.cookies[0];
  EXPECT_FALSE(editorOpensWithToken(*engine, token, "198.51.100.73"));

  // Thirty days on, it has ended by itself.
  const std::string expiring = tokenOf(signInKept("edd", "198.51.100.76"));
  db.exec("update signin_token set expires = now() - interval 1 second where tokenhash='" + tokenHash(expiring) + "'");
  EXPECT_FALSE(editorOpensWithToken(*engine, expiring, "198.51.100.77"));

  // A new password ends every kept sign-in of the account.
  db.exec("update setup set baseurl='https://news.example.org/'");
  const std::string secure = signInKept("edd", "198.51.100.74");
  EXPECT_TRUE(secure.ends_with("; HttpOnly; SameSite=Strict; Secure")) << secure;
  data::Connection connection(db.settings());
  accounts::setPassword(connection, eddId, accounts::hashPassword("a new password for edd"), false);
  EXPECT_FALSE(editorOpensWithToken(*engine, tokenOf(secure), "198.51.100.75"));
}
