#include "editor/Roles.h"

#include "session/MainModule.h"

bool may(const SignedIn& who, Act act, long long storyAuthor, bool storyActive) {
  switch (act) {
    case Act::openEditor: return who.any();
    case Act::writeStory:
    case Act::deleteStory:
      if (who.atLeast(Role::editor)) return true;
      // A writer's own: a story of the author they write as, not yet published.
      return who.role == Role::writer && who.authorId != 0 && storyAuthor == who.authorId && !storyActive;
    case Act::publishStory:
    case Act::changeTicker: return who.atLeast(Role::editor);
    case Act::changeSite:
    case Act::manageAccounts: return who.atLeast(Role::administrator);
  }
  return false;
}

namespace {

const char* refusalOf(Act act) {
  switch (act) {
    case Act::openEditor: return "Please sign in first.";
    case Act::writeStory: return "Writers may change only their own stories that are not published.";
    case Act::publishStory: return "Only editors may publish stories.";
    case Act::deleteStory: return "Writers may delete only their own stories that are not published.";
    case Act::changeTicker: return "Only editors may change the ticker and the breaking-news line.";
    case Act::changeSite: return "Only administrators may change the site's setup and menu.";
    case Act::manageAccounts: return "Only administrators may manage accounts, authors and story types.";
  }
  return "Not allowed.";
}

}  // namespace

bool allowed(Act act, long long storyAuthor, bool storyActive) {
  const SignedIn& who = MainModule().signedIn;
  if (may(who, act, storyAuthor, storyActive)) return true;
  web::ShowMessage(who.any() ? refusalOf(act) : refusalOf(Act::openEditor));
  return false;
}
