#pragma once
// The four states of a story and the moves between them. A story's state follows from its
// row: in the trash while trashed_at is set; published while active; scheduled while it has
// a publish time; a draft otherwise. Readers see published stories only.
//
// The moves here are the database's side; the handlers that call them check the role and
// write the audit line (the server's own moves write theirs here, naming the server).

#include <optional>
#include <string>

#include "data/Connection.h"

enum class StoryState { draft, scheduled, published, trash };

// "Draft", "Scheduled", "Published", "Trash".
const char* stateName(StoryState state);
// The same word as SQL for a story row aliased `s`, for lists.
extern const char* const kStateWordSql;

// The state of story `id` and its publish time ("YYYY-MM-DD HH:MM"; empty: none); nothing
// when there is no such story.
struct StoredState {
  StoryState state = StoryState::draft;
  std::string publishAt;
};
std::optional<StoredState> storyState(data::Connection& db, long long id);
// Whether a publish time publishAt gave is still ahead by the database's clock.
bool stillAhead(data::Connection& db, const std::string& at);

// A publish time as an editor types it, "YYYY-MM-DD HH:MM" (the database's clock), checked
// as a real date; nothing for anything else.
std::optional<std::string> publishTimeOf(const std::string& typed);

// Moves story `id` to the trash, by `account` (0: none): it leaves the site at once and comes
// back, if restored, as a draft. False when it is not there or already in the trash.
bool moveToTrash(data::Connection& db, long long id, long long account);
// Takes story `id` out of the trash as a draft. False when it is not in the trash.
bool restoreFromTrash(data::Connection& db, long long id);
// Deletes story `id` and its earlier versions for good, only from the trash. False when it
// is not in the trash.
bool deleteForGood(data::Connection& db, long long id);

// The server's own work, safe to run on every server of the site at once: each story is
// moved by one of them, which writes its audit line; returns how many this call moved.
// Publishes the scheduled stories whose time has come.
int publishDueStories(data::Connection& db);
// Deletes for good the stories that have been in the trash for more than `days` days.
int emptyTrash(data::Connection& db, int days);
