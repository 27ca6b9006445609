/*
 * Decides what a role may do. may is a pure check on a SignedIn value. allowed first reloads the
 * session's account through refreshSignedIn, then reports a refusal with refusalOf's text.
 * refreshSignedIn signs the session out when its account is missing or disabled.
 */
#include "editor/Roles.h"

#include "editor/Accounts.h"
#include "session/MainModule.h"

bool may(const SignedIn& who, Act act, long long storyAuthor, bool storyActive) {
  switch (act) {
    case Act::openEditor: return who.any();
    case Act::writeStory:
    case Act::deleteStory:
      // Editors and above may write or delete any story; below that, only the writer case that
      // follows applies.
      if (who.atLeast(Role::editor)) return true;
      // A writer's own: a story of the author they write as, not yet published.
      return who.role == Role::writer && who.authorId != 0 && storyAuthor == who.authorId && !storyActive;
    case Act::publishStory:
    case Act::changeTicker: return who.atLeast(Role::editor);
    case Act::changeSite:
    case Act::manageAccounts: return who.atLeast(Role::administrator);
  }
  // Reached only for an Act value outside the listed cases.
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

void refreshSignedIn() {
  SignedIn& who = MainModule().signedIn;
  // Sessions without an account id are not reloaded and keep the rights they were given.
  if (who.accountId == 0) return;
  std::optional<accounts::Account> account = accounts::findById(MainModule().sqldb, who.accountId);
  if (!account || account->disabled) {
    // Resetting both fields means every later check sees nobody signed in.
    who = SignedIn{};
    web::Session::current().trusted = false;
    return;
  }
  who.role = account->role;
  who.authorId = account->authorId;
  who.displayName = account->displayName;
}

bool allowed(Act act, long long storyAuthor, bool storyActive) {
  refreshSignedIn();
  const SignedIn& who = MainModule().signedIn;
  if (may(who, act, storyAuthor, storyActive)) return true;
  // A session that the refresh just signed out gets the sign-in message instead of the act's own
  // refusal.
  web::ShowMessage(who.any() ? refusalOf(act) : refusalOf(Act::openEditor));
  return false;
}
