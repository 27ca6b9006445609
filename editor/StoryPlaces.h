#pragma once
// Places (storyindex) of the published stories of a story type: each place holds one story.
// Taking a place that another story holds moves it and the stories right after it down one
// place, as far as the next free place; moving a story down its own type moves the stories it
// passes up one. Drafts keep the place they are meant for and move nobody until published.

#include <string>
#include <vector>

#include "data/Connection.h"

// Makes room at `place` among the published stories of `type` for story `storyId` (0: a story
// not yet stored), which is saved there as published. Run it in the save's transaction, before
// the story's own row is written.
void makeRoom(data::Connection& db, long long storyId, long long type, int place);

// The places the story editor offers: 1 up to one past the most published stories of a type
// (five at least), and `ownPlace` when it lies further down.
std::vector<std::string> placesToOffer(data::Connection& db, int ownPlace);

// The story types by id, and their names.
struct StoryTypes {
  std::vector<long long> ids;
  std::vector<std::string> names;
};
StoryTypes loadStoryTypes(data::Connection& db);
