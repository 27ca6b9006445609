#pragma once
// What the signed-in role may do, checked on the server in every handler that changes
// something, whatever the browser showed or hid. A refused action says why and does nothing.

#include <string>

#include "session/SignedIn.h"

enum class Act {
  openEditor,     // any role
  writeStory,     // a writer: a story of their own author that is not published
  publishStory,   // editors: make a story active (or keep it so)
  deleteStory,    // editors: any story; a writer: an unpublished story of their own
  changeTicker,   // editors: the ticker and the breaking-news line
  changeSite,     // administrators: the setup, theme and menu
  manageAccounts, // administrators: accounts, authors, story types, the audit
};

// Whether `who` may do `act`; for the story acts, on a story written by `storyAuthor` that is
// published (`storyActive`) or not.
bool may(const SignedIn& who, Act act, long long storyAuthor = 0, bool storyActive = false);
// Reads the session's account again: a role changed or an account disabled by an administrator
// counts from the next action on, in every session of it (a disabled one is signed out).
void refreshSignedIn();
// The same as may for the session's signed-in person, as the account stands now; when refused, tells them and returns false.
bool allowed(Act act, long long storyAuthor = 0, bool storyActive = false);
