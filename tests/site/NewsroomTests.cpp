// Accounts, roles and the audit, driven through the same entry points as the browser's
// requests: what each role may do is checked on the server, whatever events a browser forges.

#include "editor/Audit.h"
#include "editor/Roles.h"
#include "session/MainModule.h"
#include "tests/site/NewsroomFixture.h"

// may(who, act, author, active) is checked here without a database or session: author is the
// story's author id and active whether it is published, and acts not about a story pass 0 and
// false. A writer owns a story only when its author equals their authorId, and the zero-author
// case shows that two ids of 0 do not count as a match. Editors may do stories and the ticker,
// only administrators the site and accounts, and a default SignedIn may not even open the editor.
TEST(Roles, EachRoleMayWhatItGives) {
  // Any two distinct ids do here: the writer's authorId is set to own, so own and others stand for
  // a story of theirs and one of someone else's.
  const long long own = 7, others = 8;
  SignedIn writer, editor, administrator;
  writer.role = Role::writer;
  writer.authorId = own;
  editor.role = Role::editor;
  administrator.role = Role::administrator;
  SignedIn writerWithoutAuthor = writer;
  writerWithoutAuthor.authorId = 0;
  struct Case {
    const char* what;
    const SignedIn& who;
    Act act;
    long long author;
    bool active;
    bool may;
  } cases[] = {
      {"writer, own draft", writer, Act::writeStory, own, false, true},
      {"writer, own published story", writer, Act::writeStory, own, true, false},
      {"writer, another's draft", writer, Act::writeStory, others, false, false},
      {"writer without an author, a story without one", writerWithoutAuthor, Act::writeStory, 0, false, false},
      {"writer deletes own draft", writer, Act::deleteStory, own, false, true},
      {"writer deletes another's", writer, Act::deleteStory, others, false, false},
      {"writer publishes", writer, Act::publishStory, own, false, false},
      {"writer, ticker", writer, Act::changeTicker, 0, false, false},
      {"writer, site", writer, Act::changeSite, 0, false, false},
      {"editor, another's published story", editor, Act::writeStory, others, true, true},
      {"editor deletes another's", editor, Act::deleteStory, others, true, true},
      {"editor publishes", editor, Act::publishStory, others, false, true},
      {"editor, ticker", editor, Act::changeTicker, 0, false, true},
      {"editor, site", editor, Act::changeSite, 0, false, false},
      {"editor, accounts", editor, Act::manageAccounts, 0, false, false},
      {"administrator, site", administrator, Act::changeSite, 0, false, true},
      {"administrator, accounts", administrator, Act::manageAccounts, 0, false, true},
      {"nobody opens the editor", SignedIn{}, Act::openEditor, 0, false, false},
  };
  // Each failing row is reported by its what text, so one call shows which role and act went
  // wrong.
  for (const Case& c : cases) EXPECT_EQ(may(c.who, c.act, c.author, c.active), c.may) << c.what;
}

// Edd is disabled first, so his right password must fail like a wrong one, and each case signs in
// in a session of its own.
TEST_F(Newsroom, SignInTakesANameAndItsOwnPasswordOnly) {
  db.exec("update account set disabled=1 where signin='edd'");
  struct Case {
    const char* name;
    const char* password;
    // signsIn means the editor form opens; every refusal, whether the password is wrong, the name
    // unknown or the account disabled, must show the same single message, so an answer never tells
    // which part was wrong.
    bool signsIn;
  } cases[] = {
      {"ada", "tide-tables-at-dawn", true},
      {"  ADA ", "tide-tables-at-dawn", true},  // names are told apart without regard to case
      {"ada", "tide-tables-at-dusk", false},
      {"nobody", "tide-tables-at-dawn", false},
      {"edd", "tide-tables-at-dawn", false},  // disabled
      {"admin", "", false},                    // the demo's administrator has no password
      {"", "", false},
  };
  int address = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.password);
    // Each from an address of its own, so that the throttle does not answer instead.
    Json answer = signIn(c.name, c.password, "198.51.100." + std::to_string(address++));
    EXPECT_EQ(opensForm(answer, "EditForm"), c.signsIn) << answer.dump();
    if (!c.signsIn) {
      EXPECT_EQ(messages(answer), std::vector<std::string>{"Wrong name or password."});
    }
  }
  // The session driven now is the last case's, the empty name, which was refused, so its role must
  // still be none: a failed sign-in leaves nothing signed in.
  inSession([] { EXPECT_EQ(MainModule().signedIn.role, Role::none); });
}

// One wrong try for wren from one address, then the right password for "WREN" from another: the
// name matches without regard to case, so the account's own wait applies and the answer is one
// "Please wait" message with no editor.
TEST_F(Newsroom, WrongPasswordsAreThrottledPerAccountAsWellAsPerAddress) {
  Json wrong = signIn("wren", "not the password", "198.51.100.10");
  ASSERT_EQ(messages(wrong), std::vector<std::string>{"Wrong name or password."});
  // The right password for the same account from a fresh address waits too: guessing at one
  // account from many addresses gains nothing.
  Json elsewhere = signIn("WREN", kPassword, "198.51.100.11");
  // Exactly one message is expected, so the wait cannot come alongside an opened editor.
  ASSERT_EQ(messages(elsewhere).size(), 1u) << elsewhere.dump();
  EXPECT_NE(messages(elsewhere)[0].find("Please wait"), std::string::npos);
  EXPECT_FALSE(opensForm(elsewhere, "EditForm"));
  // Another account from that address is heard at once.
  EXPECT_TRUE(opensForm(signIn("ada", kPassword, "198.51.100.11"), "EditForm"));
}

// With the fixture's three accounts holding password hashes, an empty name with the shared
// password gets the usual refusal; once every passhash is emptied, the same password from a new
// address opens the editor. The second address keeps the first refusal's throttle out of the way.
TEST_F(Newsroom, TheSharedEditorPasswordWorksOnlyWhileNoAccountHasAPassword) {
  server->editorPassword = "harbour-lights";
  Json shared = signIn("", "harbour-lights", "198.51.100.20");
  EXPECT_EQ(messages(shared), std::vector<std::string>{"Wrong name or password."});
  db.exec("update account set passhash=''");
  EXPECT_TRUE(opensForm(signIn("", "harbour-lights", "198.51.100.21"), "EditForm"));
}

// The writer signs in at the fixture's default address; every later step runs in that one session.
TEST_F(Newsroom, AWriterWritesDraftsOfTheirOwnAndForgedEventsChangeNothingElse) {
  ASSERT_TRUE(opensForm(signIn("wren"), "EditForm"));
  // A new story: "Active" checked and another author chosen by a forged event still make a
  // draft of the writer's own.
  ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
  // The forged values tick Active and pick the first author in the combo, and the row check below
  // expects a draft whose author is still wren.
  Json saved = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Tides"), value("NewStoryForm.meText", "Low at six."),
                                           value("NewStoryForm.sbActive", true), value("NewStoryForm.ComboBox1", 0)});
  EXPECT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
  // author_id = wrenAuthor is 1 when true, so "0|1" reads as not active, written by wren.
  EXPECT_EQ(db.scalar("select concat(active, '|', author_id = " + std::to_string(wrenAuthor) +
                      ") from story where title='Tides'"), "0|1");
  const std::string own = db.scalar("select story_id from story where title='Tides'").value();

  // Another's story: neither opened, saved nor deleted.
  const std::string others = "select md5(group_concat(concat_ws('|', story_id, title, active, version) "
                             "order by story_id)) from story where story_id<>" + own;
  // The hash covers every story but the new one, version included, so any save, publish or delete
  // of another's story changes it; it is compared only after all the forged attempts below.
  const std::string before = db.scalar(others).value();
  // The refusal messages expected below show that story 1 is not wren's.
  selectStory(1);
  Json edit = click("EditForm.SpeedButton3");
  EXPECT_FALSE(opensForm(edit, "NewStoryForm"));
  EXPECT_EQ(messages(edit), std::vector<std::string>{"Writers may change only their own stories that are not published."});
  Json remove = click("EditForm.SpeedButton4");
  EXPECT_EQ(messages(remove), std::vector<std::string>{"Writers may delete only their own stories that are not published."});
  // This answers a dialog numbered 1 with choice 0, as if the refused delete had been confirmed;
  // the unchanged hash later shows no story went.
  event("EditForm", "confirm", {{"dialog", 1}, {"choice", 0}});
  // The site's settings, from forged clicks on tabs the writer is not shown.
  const std::string site = db.scalar("select concat_ws('|', sitename, breakingnews, (select count(*) from menu), "
                                     "(select count(*) from ticker)) from setup").value();
  // None of the four clicks below may change the site: sitename, the breaking line and the counts
  // of menu and ticker rows are compared as one text before and after.
  click("EditForm.btnSaveSetup", {value("EditForm.edSiteName", "Wren's Weekly")});
  click("EditForm.btnSaveBreaking", {value("EditForm.edBreaking", "Wren was here")});
  click("EditForm.btnMenuAdd", {value("EditForm.edMenuTitle", "Wren")});
  click("EditForm.btnTickerAdd", {value("EditForm.edHeadline", "Wren")});
  EXPECT_EQ(db.scalar("select concat_ws('|', sitename, breakingnews, (select count(*) from menu), "
                      "(select count(*) from ticker)) from setup"), site);

  // A story of their own that an editor published is the editors' now.
  db.exec("update story set active=1 where story_id=" + own);
  // Active is set straight in the database, so the refusal comes from the server rereading the
  // row, not from anything the session cached.
  selectStory(std::stoll(own));
  EXPECT_FALSE(opensForm(click("EditForm.SpeedButton3"), "NewStoryForm"));
  db.exec("update story set active=0 where story_id=" + own);
  // Checked after every forged attempt, including the confirm above, and after the writer's own
  // story is made a draft again.
  EXPECT_EQ(db.scalar(others), before);
  // Their own draft they may change and delete.
  EXPECT_TRUE(opensForm(click("EditForm.SpeedButton3"), "NewStoryForm"));
  // The editing form is left without a save before the delete is tried.
  click("NewStoryForm.SpeedButton2");
  // The delete answers with a confirm change; each one found is answered with choice 0, and the
  // story is then marked trashed rather than removed.
  Json asked = click("EditForm.SpeedButton4");
  ASSERT_FALSE(asked["changes"].empty());
  for (const Json& change : asked["changes"])
    if (change["op"] == "confirm") event("EditForm", "confirm", {{"dialog", change["dialog"]}, {"choice", 0}});
  EXPECT_EQ(db.scalar("select count(*) from story where trashed_at is not null and story_id=" + own), "1");
}

TEST_F(Newsroom, AnEditorPublishesAndDeletesAnyStoryAndChangesTheTickerButNotTheSite) {
  ASSERT_TRUE(opensForm(signIn("edd"), "EditForm"));
  // The ticker tab is shown to an editor while two other tab sheets stay hidden, before any click
  // is made.
  inSession([] {
    EXPECT_TRUE(EditForm()->tsTicker->Visible());
    EXPECT_FALSE(EditForm()->TabSheet5->Visible());
    EXPECT_FALSE(EditForm()->TabSheet4->Visible());
  });
  // Story 2 is made a draft first, so ticking Active in the editor is what publishes it.
  db.exec("update story set active=0 where story_id=2");
  selectStory(2);
  ASSERT_TRUE(opensForm(click("EditForm.SpeedButton3"), "NewStoryForm"));
  click("NewStoryForm.sbGo", {value("NewStoryForm.sbActive", true)});
  EXPECT_EQ(db.scalar("select active from story where story_id=2"), "1");
  // Audit lines are joined in audit_id order, so finding the pair checks that the save is written
  // directly before the publish, both under edd.
  EXPECT_NE(auditActions().find("story saved:edd, story published:edd"), std::string::npos) << auditActions();

  Json line = click("EditForm.btnSaveBreaking", {value("EditForm.edBreaking", "Storm warning")});
  EXPECT_EQ(db.scalar("select breakingnews from setup"), "Storm warning") << line.dump();
  const std::string name = db.scalar("select sitename from setup").value();
  click("EditForm.btnSaveSetup", {value("EditForm.edSiteName", "Edd's Herald")});
  // The site name click is refused quietly: the name stays as it was read just before.
  EXPECT_EQ(db.scalar("select sitename from setup"), name);
}

TEST_F(Newsroom, EveryChangeAndSignInLeavesItsAuditLine) {
  // The address is fixed so the audit line can be checked for it below.
  ASSERT_TRUE(opensForm(signIn("ada", kPassword, "198.51.100.31"), "EditForm"));
  click("EditForm.SpeedButton1");
  click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Audit me"), value("NewStoryForm.meText", "x")});
  const long long id = std::stoll(db.scalar("select story_id from story where title='Audit me'").value());
  selectStory(id);
  click("EditForm.SpeedButton3");
  click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Audit me again")});
  selectStory(id);
  const Json asked = click("EditForm.SpeedButton4");
  for (const Json& change : asked["changes"])
    if (change["op"] == "confirm") event("EditForm", "confirm", {{"dialog", change["dialog"]}, {"choice", 0}});
  click("EditForm.btnSaveSetup");
  click("EditForm.btnMenuAdd", {value("EditForm.edMenuTitle", "Tides")});
  click("EditForm.btnSaveBreaking", {value("EditForm.edBreaking", "High water")});
  // Signing out closes the editor, and clicking the left panel then asks for the sign-in form
  // again instead of reopening the editor.
  Json out = click("EditForm.btnSignOut");
  EXPECT_TRUE(closesForm(out, "EditForm"));
  // Signed out, the session edits no more.
  EXPECT_TRUE(opensForm(click("MainForm.panLeft"), "SignInForm"));
  // A wrong password for ada from another address still leaves a line under her name.
  EXPECT_EQ(messages(signIn("ada", "a wrong one", "198.51.100.30")), std::vector<std::string>{"Wrong name or password."});

  // Creating a story as an administrator leaves both a created and a published line, and the menu,
  // ticker and settings clicks each leave one.
  EXPECT_EQ(auditActions(),
            "sign-in:ada, story created:ada, story published:ada, story saved:ada, story moved to trash:ada, "
            "settings:ada, menu:ada, ticker:ada, sign-out:ada, failed sign-in:ada");
  // The saved line keeps the address, the story's id and, as its summary, the new title.
  EXPECT_EQ(db.scalar("select concat_ws('|', address, story_id, summary) from audit where action='story saved'"),
            "198.51.100.31|" + std::to_string(id) + "|Audit me again");
  // Ten lines name ada, but only nine of them carry her account id.
  EXPECT_EQ(db.scalar("select count(*) from audit where account_id=" + std::to_string(adaId)), "9");
}

// cutToCharacters counts characters, not bytes: "étés" cut to 2 keeps "ét", three bytes in UTF-8,
// and the three-byte opening quote cut to 1 is kept whole rather than split.
TEST(AuditSummary, IsCutAtACharacterBoundary) {
  EXPECT_EQ(cutToCharacters("abc", 5), "abc");
  EXPECT_EQ(cutToCharacters("\u00e9t\u00e9s", 2), "\u00e9t");
  EXPECT_EQ(cutToCharacters("\u201cquoted\u201d", 1), "\u201c");
}

class AccountsTab : public Newsroom {
protected:
  // The row is found by walking the server's account list query, moving its cursor, and is then
  // sent as a grid activity event, just as a browser selection would send it.
  void chooseAccount(const std::string& signin) {
    int row = -1;
    inSession([&] {
      auto& list = EditForm()->accountsTab->listQuery;
      for (std::size_t r = 0; r < list.recordCount(); ++r) {
        list.moveTo(r);
        if (list.fieldByName("signin").asString() == signin) row = static_cast<int>(r);
      }
    });
    ASSERT_GE(row, 0) << signin;
    event("", "activity", Json::object(), {value("EditForm.accountGrid", row)});
  }
  // The one-time password in the administrator's message ("...: <password>\nAt ...").
  static std::string passwordIn(const Json& answer) {
    // From "...: abc\nAt ..." the first newline is found, then the last ": " before it, and the
    // text between them, "abc", is returned; anything but one message, or a missing mark, gives an
    // empty text, which the size check then rejects.
    const std::vector<std::string> shown = messages(answer);
    if (shown.size() != 1) return "";
    const std::size_t end = shown[0].find('\n'), start = shown[0].rfind(": ", end);
    return end == std::string::npos || start == std::string::npos ? "" : shown[0].substr(start + 2, end - start - 2);
  }
};

TEST_F(AccountsTab, TheLastAdministratorCannotBeRemoved) {
  // With the demo's admin disabled, ada is the only enabled administrator, so both demoting and
  // disabling her must be refused.
  db.exec("update account set disabled=1 where signin='admin'");
  ASSERT_TRUE(opensForm(signIn("ada"), "EditForm"));
  const std::string refusal = "The last administrator cannot be removed: make another administrator first.";
  chooseAccount("ada");
  EXPECT_EQ(messages(click("EditForm.btnAccountRole", {value("EditForm.cbRole", 1)})), std::vector<std::string>{refusal});
  EXPECT_EQ(messages(click("EditForm.btnAccountDisable")), std::vector<std::string>{refusal});
  EXPECT_EQ(db.scalar("select concat(role, disabled) from account where signin='ada'"), "administrator0");

  // With a second administrator, the first may step down, and then the second is the last.
  chooseAccount("edd");
  // Role index 2 makes edd an administrator, as the query below confirms, so ada may then take
  // index 1 and step down.
  click("EditForm.btnAccountRole", {value("EditForm.cbRole", 2)});
  chooseAccount("ada");
  EXPECT_TRUE(messages(click("EditForm.btnAccountRole", {value("EditForm.cbRole", 1)})).empty());
  EXPECT_EQ(db.scalar("select group_concat(signin order by signin) from account where role='administrator' and "
                      "disabled=0"), "edd");
  // Ada's next action meets her new role.
  EXPECT_EQ(messages(click("EditForm.btnAccountReset")),
            std::vector<std::string>{"Only administrators may manage accounts, authors and story types."});
}

TEST_F(AccountsTab, ANewAccountChoosesItsOwnPasswordAtItsFirstSignInAndEndsWhenDisabled) {
  ASSERT_TRUE(opensForm(signIn("ada"), "EditForm"));
  const Driven ada = driven();
  // Role index 0 makes a writer; the answer's message carries a 16-character one-time password,
  // and the account gets mustchange and an author row holding the whole display name as firstname.
  Json added = click("EditForm.btnAccountAdd", {value("EditForm.edSignin", "nia"),
                                                value("EditForm.edDisplayName", "Nia Novak"), value("EditForm.cbRole", 0)});
  const std::string once = passwordIn(added);
  ASSERT_EQ(once.size(), 16u) << added.dump();
  EXPECT_EQ(db.scalar("select concat_ws('|', a.role, a.mustchange, au.firstname) from account a "
                      "join author au on au.author_id=a.author_id where signin='nia'"), "writer|1|Nia Novak");

  Json first = signIn("nia", once, "198.51.100.50");
  // The first sign-in opens the password form instead of the editor, and the editor opens only
  // once an acceptable password is saved.
  ASSERT_TRUE(opensForm(first, "PasswordForm")) << first.dump();
  EXPECT_FALSE(opensForm(first, "EditForm"));
  EXPECT_EQ(messages(click("PasswordForm.btnSavePassword", {value("PasswordForm.edNew", "short"),
                                                           value("PasswordForm.edAgain", "short")})),
            std::vector<std::string>{"A password needs at least 10 characters."});
  EXPECT_EQ(messages(click("PasswordForm.btnSavePassword", {value("PasswordForm.edNew", "nia's own words"),
                                                           value("PasswordForm.edAgain", "nia's own wordz")})),
            std::vector<std::string>{"The two passwords differ."});
  Json chosen = click("PasswordForm.btnSavePassword", {value("PasswordForm.edNew", "nia's own words"),
                                                       value("PasswordForm.edAgain", "nia's own words")});
  EXPECT_TRUE(opensForm(chosen, "EditForm")) << chosen.dump();
  // Nia's session is kept, because the sign-ins below start new sessions and replace the one
  // driven.
  const Driven nia = driven();
  // Once replaced, the one-time password signs nobody in.
  EXPECT_EQ(messages(signIn("nia", once, "198.51.100.51")), std::vector<std::string>{"Wrong name or password."});

  // Disabled, Nia's open session does nothing more, and she cannot sign in again.
  drive(ada);
  click("EditForm.btnSignOut");  // back in to see the new account in the list
  ASSERT_TRUE(opensForm(signIn("ada", kPassword, "198.51.100.52"), "EditForm"));
  chooseAccount("nia");
  click("EditForm.btnAccountDisable");
  EXPECT_EQ(db.scalar("select disabled from account where signin='nia'"), "1");
  // Back in nia's session, which was opened before the account was disabled: her click is no
  // longer heard.
  drive(nia);
  EXPECT_FALSE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
  Json again = signIn("nia", "nia's own words", "198.51.100.53");
  EXPECT_FALSE(opensForm(again, "EditForm")) << again.dump();
  // Nia's wrong try above may have started her account's wait, so either one message is accepted.
  EXPECT_EQ(messages(again).size(), 1u) << "refused (or told to wait after the wrong try above)";
  EXPECT_NE(auditActions().find("accounts:ada"), std::string::npos);
}

TEST_F(Newsroom, TheAuditShowsAdministratorsTheNewestLinesFirstByAccountOrStoryAndForgetsOldOnes) {
  // Three lines dated in the past: the one 400 days old must be gone once an administrator opens
  // the editor, and the other two must be listed by date.
  db.exec("insert into audit (at, accountname, address, action, story_id, summary) values "
          "(now() - interval 400 day, 'edd', '192.0.2.1', 'story saved', 3, 'long ago'), "
          "(now() - interval 2 day, 'edd', '192.0.2.1', 'story saved', 3, 'recent'), "
          "(now() - interval 1 day, 'wren', '192.0.2.2', 'story created', 4, 'draft')");
  ASSERT_TRUE(opensForm(signIn("ada"), "EditForm"));
  EXPECT_EQ(db.scalar("select count(*) from audit where summary='long ago'"), "0") << "kept 365 days";
  auto shown = [&] {
    std::vector<std::string> lines;
    inSession([&] {
      auto& list = EditForm()->auditTab->listQuery;
      // The server-side query is walked from first to eof, pairing each line's account name with
      // its summary.
      for (list.first(); !list.eof(); list.next())
        lines.push_back(list.fieldByName("accountname").asString() + ":" + list.fieldByName("summary").asString());
    });
    return lines;
  };
  // Ada's own sign-in is newest, then wren a day ago, then edd two days ago.
  EXPECT_EQ(shown(), (std::vector<std::string>{"ada:signed in", "wren:draft", "edd:recent"}));
  std::vector<std::string> names;
  inSession([&] { names = EditForm()->auditTab->cbAccount->Items(); });
  ASSERT_EQ(names, (std::vector<std::string>{"All accounts", "ada", "edd", "wren"}));
  // Index 2 of the account list is edd, after "All accounts" and ada.
  click("EditForm.btnAuditShow", {value("EditForm.cbAuditAccount", 2)});
  EXPECT_EQ(shown(), (std::vector<std::string>{"edd:recent"}));
  // Index 0 clears the account filter, so only the story id narrows the list.
  click("EditForm.btnAuditShow", {value("EditForm.cbAuditAccount", 0), value("EditForm.edAuditStory", "4")});
  EXPECT_EQ(shown(), (std::vector<std::string>{"wren:draft"}));
  // Anything but a number is refused as the story id, and the list is not filtered by it.
  EXPECT_EQ(messages(click("EditForm.btnAuditShow", {value("EditForm.edAuditStory", "4 or 1=1")})),
            std::vector<std::string>{"The story id is a number, such as 12."});

  // An editor's browser is not sent the audit at all.
  ASSERT_TRUE(opensForm(signIn("edd", kPassword, "198.51.100.80"), "EditForm"));
  // For an editor the audit query is never opened, so no audit line is sent to the browser.
  inSession([] { EXPECT_FALSE(EditForm()->auditTab->listQuery.isOpen()); });
}

TEST_F(Newsroom, APersonChangesTheirOwnPasswordOnlyWithThePasswordTheyHaveNow) {
  ASSERT_TRUE(opensForm(signIn("edd"), "EditForm"));
  ASSERT_TRUE(opensForm(click("EditForm.btnPassword"), "PasswordForm"));
  // Each try fills the current password and the new one twice, so only the current one can be
  // wrong.
  auto change = [&](const std::string& now, const std::string& chosen) {
    return click("PasswordForm.btnSavePassword", {value("PasswordForm.edCurrent", now),
                                                 value("PasswordForm.edNew", chosen), value("PasswordForm.edAgain", chosen)});
  };
  EXPECT_EQ(messages(change("a guess at it", "edd's new words")), std::vector<std::string>{"That is not your password now."});
  Json changed = change(kPassword, "edd's new words");
  EXPECT_TRUE(closesForm(changed, "PasswordForm")) << changed.dump();
  EXPECT_EQ(messages(changed), std::vector<std::string>{"Your password is changed."});
  // A new session from a fresh address signs in with the changed password, and the steps below run
  // in it.
  EXPECT_TRUE(opensForm(signIn("edd", "edd's new words", "198.51.100.90"), "EditForm"));

  // Three wrong tries sign the session out.
  ASSERT_TRUE(opensForm(click("EditForm.btnPassword"), "PasswordForm"));
  // Each wrong current password counts: the third ends the session, closes the editor and leaves
  // an accounts line in the audit.
  change("one", "edd's newer words");
  change("two", "edd's newer words");
  Json out = change("three", "edd's newer words");
  EXPECT_EQ(messages(out), std::vector<std::string>{"Wrong password again: you are signed out."});
  EXPECT_TRUE(closesForm(out, "EditForm"));
  inSession([] { EXPECT_FALSE(MainModule().signedIn.any()); });
  EXPECT_NE(auditActions().find("accounts:edd"), std::string::npos);
}

// Once the site-wide budget is spent every try waits, also from a fresh address with the right
// password: otherwise many addresses would guess faster than one.
TEST_F(Newsroom, FailuresFromManyAddressesSpendTheSiteWideBudgetAndThenEveryTryWaits) {
  // One wrong try from each of many addresses, each at a name of its own, so that neither an
  // address nor an account has failed twice.
  for (int i = 1; i <= 50; ++i)
    signIn("guess" + std::to_string(i), "not it", "198.18.2." + std::to_string(i));
  // A second wrong try from the first address: neither it nor its name has failed twice before,
  // yet it must wait.
  Json again = signIn("guess1", "not it either", "198.18.2.1");
  ASSERT_EQ(messages(again).size(), 1u) << again.dump();
  const std::string wait = messages(again)[0];
  ASSERT_TRUE(wait.starts_with("Please wait ")) << wait;
  // The budget's window, not the address's own second, holds it back.
  EXPECT_GT(std::stoi(wait.substr(12)), 60) << wait;
  // The right password for another account, from an address that never failed, is held back too.
  Json fresh = signIn("ada", kPassword, "198.18.3.1");
  EXPECT_FALSE(opensForm(fresh, "EditForm"));
  ASSERT_EQ(messages(fresh).size(), 1u) << fresh.dump();
  EXPECT_TRUE(messages(fresh)[0].starts_with("Please wait ")) << messages(fresh)[0];
}
