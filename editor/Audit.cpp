/*
 * Writes and prunes audit rows through data::Query. audit fills in the session's account and
 * client address and hands over to auditAs, which cuts text fields to their lengths and stores ids
 * of 0 as NULL.
 */
#include "editor/Audit.h"

#include "data/Query.h"
#include "session/MainModule.h"

std::string cutToCharacters(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // A character is counted at each lead byte. Reaching lead byte number limit+1 cuts just before
    // it, so the continuation bytes of the last kept character stay: "héllo" with limit 2 gives
    // "hé", which is 3 bytes.
    if (characters++ == limit) return text.substr(0, i);
  }
  return text;
}

void auditAs(data::Connection& db, const SignedIn& who, const std::string& address, const char* action,
             const std::string& summary, long long storyId) {
  data::Query insert(db, "auditQuery",
                     {"insert into audit (at, account_id, accountname, address, action, story_id, summary)",
                      "values (now(), :account, :name, :address, :action, :story, :summary);"});
  // 0 is written as NULL, for the account here and for the story below.
  if (who.accountId != 0) insert.setInteger("account", who.accountId);
  else insert.setNull("account");
  insert.setString("name", cutToCharacters(who.signin, 64));
  insert.setString("address", cutToCharacters(address, 64));
  insert.setString("action", action);
  if (storyId != 0) insert.setInteger("story", storyId);
  else insert.setNull("story");
  insert.setString("summary", cutToCharacters(summary, kAuditSummaryLength));
  insert.execSQL();
}

void audit(const char* action, const std::string& summary, long long storyId) {
  auditAs(MainModule().sqldb, MainModule().signedIn, web::Session::current().origin().remoteAddress, action,
          summary, storyId);
}

void forgetOldAuditLines(data::Connection& db, int days) {
  data::Query remove(db, "forgetAuditQuery", {"delete from audit where at < now() - interval :days day;"});
  remove.setInteger("days", days);
  remove.execSQL();
}
