#pragma once
// A newsroom on the demo site: an administrator, an editor and a writer with accounts of
// their own, signing in from addresses that are not the server's (no local editing).

#include "data/Connection.h"
#include "editor/Accounts.h"
#include "editor/EditUnit.h"
#include "tests/site/SiteFixture.h"

class Newsroom : public SiteTest {
protected:
  static constexpr const char* kPassword = "tide-tables-at-dawn";

  Newsroom() {
    server->localEditing = false;
    // One hash for all three: hashing is slow on purpose.
    static const std::string hash = accounts::hashPassword(kPassword);
    data::Connection connection(db.settings());
    adaId = accounts::add(connection, "ada", "Ada Admin", Role::administrator, hash, false);
    eddId = accounts::add(connection, "edd", "Edd Editor", Role::editor, hash, false);
    wrenId = accounts::add(connection, "wren", "Wren Writer", Role::writer, hash, false);
    wrenAuthor = std::stoll(db.scalar("select author_id from account where signin='wren'").value());
  }

  static Json value(const std::string& id, Json v) { return {{"id", id}, {"value", std::move(v)}}; }

  // A new session from `address` that opens the editor and signs in.
  Json signIn(const std::string& name, const std::string& password = kPassword,
              const std::string& address = "203.0.113.5") {
    start(1443, 900, address);
    Json asked = click("MainForm.panLeft");
    EXPECT_TRUE(opensForm(asked, "SignInForm")) << asked.dump();
    return click("SignInForm.btnSignIn",
                 {value("SignInForm.edName", name), value("SignInForm.edPassword", password)});
  }

  // Makes the story the current row of the story list.
  void selectStory(long long id) {
    int row = -1;
    inSession([&] {
      auto& list = EditForm()->storyQuery;
      for (std::size_t r = 0; r < list.recordCount(); ++r) {
        list.moveTo(r);
        if (list.fieldByName("story_id").asInteger() == id) row = static_cast<int>(r);
      }
    });
    ASSERT_GE(row, 0) << "story " << id << " is not in the list";
    event("", "activity", Json::object(), {value("EditForm.DBGrid1", row)});
  }

  // The session driven now, to come back to after driving another.
  struct Driven {
    std::string id;
    long long seq;
  };
  Driven driven() const { return {sessionId, seq}; }
  void drive(const Driven& d) {
    sessionId = d.id;
    seq = d.seq;
  }

  std::string auditActions() {
    return db.scalar("select group_concat(concat(action, ':', accountname) order by audit_id separator ', ') "
                     "from audit").value_or("");
  }

  long long adaId = 0, eddId = 0, wrenId = 0, wrenAuthor = 0;
};
