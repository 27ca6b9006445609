/*
 * Maps a story row to one of four states and makes the moves between them as single conditional
 * SQL statements, each reporting success by whether exactly one row changed. storyState reads the
 * state word from kStateWordSql and turns it back into the enum through stateName, so both must
 * use the same words. publishTimeOf checks a typed time before stillAhead compares it with the
 * database's clock. publishDueStories and emptyTrash first list up to 500 candidates, then
 * re-check each inside its own transaction with the same condition, skipping any another server
 * has already moved.
 */
#include "editor/StoryStates.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "data/Query.h"
#include "data/Transaction.h"
#include "editor/Audit.h"
#include "editor/StoryPlaces.h"

// The order of the cases matters: a trashed row reads Trash whatever its active flag, and an
// active row reads Published even with a publish time left.
const char* const kStateWordSql =
    "case when s.trashed_at is not null then 'Trash' when s.active = 1 then 'Published' "
    "when s.publish_at is not null then 'Scheduled' else 'Draft' end";

const char* stateName(StoryState state) {
  switch (state) {
    case StoryState::draft: return "Draft";
    case StoryState::scheduled: return "Scheduled";
    case StoryState::published: return "Published";
    case StoryState::trash: return "Trash";
  }
  // Reached only for a value outside the four enumerators.
  return "Draft";
}

std::optional<StoredState> storyState(data::Connection& db, long long id) {
  data::Query q(db, "storyStateQuery",
                {"select", std::string(kStateWordSql) + " as state,",
                 "coalesce(date_format(s.publish_at, '%Y-%m-%d %H:%i'), '') as publish_at",
                 "from story s where s.story_id=:id;"},
                {"state", "publish_at"});
  q.setInteger("id", id);
  q.open();
  if (!q.hasRow()) return std::nullopt;
  StoredState stored;
  const std::string word = q.fieldByName("state").asString();
  // A word that matches none of the names leaves the default, draft.
  for (StoryState state : {StoryState::draft, StoryState::scheduled, StoryState::published, StoryState::trash})
    if (word == stateName(state)) stored.state = state;
  stored.publishAt = q.fieldByName("publish_at").asString();
  return stored;
}

bool stillAhead(data::Connection& db, const std::string& at) {
  // Comparing in SQL uses the database's now(), the same clock publishDueStories checks against.
  data::Query q(db, "publishTimeAheadQuery", {"select cast(:at as datetime) > now() as ahead;"}, {"ahead"});
  q.setString("at", at);
  q.open();
  return q.fieldByName("ahead").asInteger() == 1;
}

std::optional<std::string> publishTimeOf(const std::string& typed) {
  int year, month, day, hour, minute;
  char rest;
  // The length of 16 and the trailing %c together turn away anything after the minutes.
  if (typed.size() != 16 ||
      std::sscanf(typed.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute, &rest) != 5)
    return std::nullopt;
  // sscanf's %d accepts signs and spaces, so "+024-01-01 10:00" would pass it; this loop demands a
  // digit in every place except the four separators.
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char wanted = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 ? ':' : '0';
    if (wanted == '0' ? typed[i] < '0' || typed[i] > '9' : typed[i] != wanted) return std::nullopt;
  }
  // No upper bound for day here: the round trip below catches days past the month's end.
  if (year < 2000 || year > 9999 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || hour < 0 ||
      minute < 0)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // timegm normalises an overflowing day into the next month, so 31 April comes back as day 1 and
  // fails the check; noon keeps the round trip clear of the day's edges.
  tm.tm_hour = 12;
  const std::time_t at = timegm(&tm);
  std::tm back{};
  gmtime_r(&at, &back);
  if (back.tm_mday != day) return std::nullopt;  // 31 April, 29 February of a common year
  // Seconds are added, so the result is "YYYY-MM-DD HH:MM:00".
  return typed + ":00";
}

bool moveToTrash(data::Connection& db, long long id, long long account) {
  data::Query q(db, "trashStoryQuery",
                {"update story set trashed_at=now(), trashed_by=:account, active=0, version=version+1",
                 "where story_id=:id and trashed_at is null;"});
  q.setInteger("id", id);
  // An account of 0 is stored as NULL rather than as an id.
  if (account != 0) q.setInteger("account", account);
  else q.setNull("account");
  q.execSQL();
  return q.rowsAffected() == 1;
}

bool restoreFromTrash(data::Connection& db, long long id) {
  data::Query q(db, "restoreStoryQuery",
                {"update story set trashed_at=null, trashed_by=null, active=0, publish_at=null, version=version+1",
                 "where story_id=:id and trashed_at is not null;"});
  q.setInteger("id", id);
  q.execSQL();
  return q.rowsAffected() == 1;
}

namespace {

// Deletes the story and its earlier versions when `condition` (on the story row) still holds.
bool deleteWhere(data::Connection& db, long long id, const std::string& condition) {
  data::Transaction transaction(db);
  data::Query story(db, "purgeStoryQuery", {"delete from story where story_id=:id and " + condition + ";"});
  story.setInteger("id", id);
  story.execSQL();
  // The transaction is left uncommitted when the condition no longer holds, and the revisions are
  // deleted only once the story row has gone.
  if (story.rowsAffected() != 1) return false;
  data::Query versions(db, "purgeRevisionsQuery", {"delete from story_revision where story_id=:id;"});
  versions.setInteger("id", id);
  versions.execSQL();
  transaction.commit();
  return true;
}

struct Candidate {
  long long id;
  std::string title;
};

std::vector<Candidate> candidates(data::Connection& db, const char* name, const std::string& where, int days = 0) {
  // At most 500 stories per call, in id order; the rest wait for a later call.
  data::Query q(db, name, {"select story_id, title from story where " + where, "order by story_id limit 500;"},
                {"story_id", "title"});
  // Only emptyTrash's condition has a :days parameter; publishDueStories passes no days.
  if (days > 0) q.setInteger("days", days);
  std::vector<Candidate> list;
  q.open();
  for (q.first(); !q.eof(); q.next()) list.push_back({q.fieldByName("story_id").asInteger(), q.fieldByName("title").asString()});
  q.close();
  return list;
}

SignedIn theServer() {
  SignedIn server;
  server.signin = "server";
  server.displayName = "the server";
  return server;
}

}  // namespace

bool deleteForGood(data::Connection& db, long long id) { return deleteWhere(db, id, "trashed_at is not null"); }

int publishDueStories(data::Connection& db) {
  // One condition serves the list, the row lock and the update, so each step re-checks that the
  // story is still due.
  const std::string due = "active=0 and trashed_at is null and publish_at <= now()";
  int published = 0;
  for (const Candidate& c : candidates(db, "dueStoriesQuery", due)) {
    // Every server finds the same stories; the row lock lets one change each, and the one
    // whose update changed the row writes the audit line.
    data::Transaction transaction(db);
    // It takes its place among the published stories of its type as a save would, moving
    // the story there down, so that no two share a place.
    data::Query place(db, "duePlaceQuery",
                      {"select type_id, storyindex from story where story_id=:id and " + due + " for update;"});
    place.setInteger("id", c.id);
    place.open();
    // Another server published it since the list was read; its transaction is left uncommitted.
    if (!place.hasRow()) continue;
    const long long type = place.fieldByName("type_id").asInteger();
    const long long index = place.fieldByName("storyindex").asInteger();
    // Only a place from 1 to 999 moves other stories, the same bound the editor's place list keeps
    // to.
    if (index > 0 && index < 1000) makeRoom(db, c.id, type, static_cast<int>(index));
    data::Query publish(db, "publishDueQuery",
                        {"update story set active=1, created=publish_at, publish_at=null, version=version+1",
                         "where story_id=:id and " + due + ";"});
    publish.setInteger("id", c.id);
    publish.execSQL();
    if (publish.rowsAffected() != 1) continue;
    // The audit line is written inside the transaction, so it is committed only together with the
    // publishing.
    auditAs(db, theServer(), "", audit_action::storyPublished, c.title + " (at its set time)", c.id);
    transaction.commit();
    ++published;
  }
  return published;
}

int emptyTrash(data::Connection& db, int days) {
  // The list and the delete bind the same :days, so a story restored in between no longer matches
  // and is skipped.
  const std::string old = "trashed_at < now() - interval :days day";
  int removed = 0;
  for (const Candidate& c : candidates(db, "oldTrashQuery", old, days)) {
    data::Transaction transaction(db);
    data::Query story(db, "emptyTrashQuery", {"delete from story where story_id=:id and " + old + ";"});
    story.setInteger("id", c.id);
    story.setInteger("days", days);
    story.execSQL();
    if (story.rowsAffected() != 1) continue;
    data::Query versions(db, "purgeRevisionsQuery", {"delete from story_revision where story_id=:id;"});
    versions.setInteger("id", c.id);
    versions.execSQL();
    auditAs(db, theServer(), "", audit_action::storyPurged, c.title + " (trash emptied after " + std::to_string(days) + " days)", c.id);
    transaction.commit();
    ++removed;
  }
  return removed;
}
