#pragma once
// Who is signed in in a session, and what their role lets them do.

#include <string>

// Roles from least to most: a writer writes their own stories as drafts; an editor also
// publishes and deletes any story and changes the ticker and the breaking-news line; an
// administrator also changes the site's setup and menu, the accounts, authors and story types.
enum class Role { none, writer, editor, administrator };

// The role stored in an account row ("writer", "editor", "administrator"); none for any other text.
Role roleNamed(const std::string& text);
const char* roleName(Role role);

struct SignedIn {
  // The account; 0 when the session was let in without one: by the shared editor password of
  // a site without accounts, or by local editing on a site without an administrator.
  long long accountId = 0;
  std::string signin;       // the sign-in name, as the audit records it
  std::string displayName;
  Role role = Role::none;
  long long authorId = 0;   // the author the account writes as; 0: none
  // The kept sign-in this session came in with or made, so that signing out ends it (its
  // SHA-256 in hex; empty: none).
  std::string tokenHash;

  bool any() const { return role != Role::none; }
  bool atLeast(Role least) const { return static_cast<int>(role) >= static_cast<int>(least); }
};
