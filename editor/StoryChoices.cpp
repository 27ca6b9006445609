// What the story editor offers to choose beside the text: the story's state and the time it
// is to be published at, its type and its place among the published stories of that type.
#include <algorithm>

#include "editor/NewStoryUnit.h"
#include "editor/PreviewUnit.h"
#include "editor/Roles.h"
#include "editor/SettingsFields.h"
#include "editor/StoryPlaces.h"
#include "editor/StoryStates.h"
#include "session/MainModule.h"

using namespace web;
using settings_fields::trimmed;

long long TNewStoryForm::chosenType() const {
  const int index = cbType->ItemIndex();
  return index >= 0 && index < static_cast<int>(typeIDs.size()) ? typeIDs[index] : shownType_;
}

// The types as they stand now, and the places free or to be made free (see StoryPlaces.h).
void TNewStoryForm::offerTypesAndPlaces(long long type, int place) {
  StoryTypes types = loadStoryTypes(MainModule().sqldb);
  typeIDs = std::move(types.ids);
  cbType->setItems(types.names);
  // A story of a type no longer listed keeps it unless another is chosen.
  shownType_ = type;
  auto chosen = std::find(typeIDs.begin(), typeIDs.end(), type);
  cbType->setItemIndex(chosen == typeIDs.end() ? -1 : static_cast<int>(chosen - typeIDs.begin()));
  cbIndex->setItems(placesToOffer(MainModule().sqldb, place));
  cbIndex->setItemIndex(place - 1);
}

void TNewStoryForm::showState(int id) {
  std::optional<StoredState> stored = id ? storyState(MainModule().sqldb, id) : std::nullopt;
  std::string line = "State: " + std::string(stateName(stored ? stored->state : StoryState::draft));
  if (stored && stored->state == StoryState::scheduled) line += ", to be published at " + stored->publishAt;
  if (!MainModule().signedIn.atLeast(Role::editor)) line += " (an editor publishes it)";
  lblState->setCaption(line);
}

// Empty: no time; else a real time that is still ahead. A refusal says what to type.
bool TNewStoryForm::publishTimeTyped(std::optional<std::string>& at) {
  const std::string typed = trimmed(edPublishAt->Text());
  if (typed.empty()) return true;
  at = publishTimeOf(typed);
  if (!at) {
    ShowMessage("Please give the publish time as YYYY-MM-DD HH:MM, for example 2027-01-31 06:00.");
    return false;
  }
  if (!stillAhead(MainModule().sqldb, *at)) {
    ShowMessage("That publish time has passed. Tick Active to publish now, or give a later time.");
    return false;
  }
  return true;
}

void TNewStoryForm::btnPreviewClick(TControl* Sender) {
  if (storyID == 0 || !allowed(Act::publishStory)) return;
  PreviewForm()->ShowPreview(storyID, edTitle->Text());
}
