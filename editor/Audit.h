#pragma once
// The record of who did what: one line per change and per sign-in, with the time, the account,
// the client address, what was done and a short summary.

#include <string>

#include "data/Connection.h"
#include "session/SignedIn.h"

// What an audit line says was done.
namespace audit_action {
inline constexpr const char* storyCreated = "story created";
inline constexpr const char* storySaved = "story saved";
inline constexpr const char* storyPublished = "story published";
inline constexpr const char* storyScheduled = "story scheduled";
inline constexpr const char* storyUnpublished = "story unpublished";
inline constexpr const char* storyDeleted = "story moved to trash";
inline constexpr const char* storyRestored = "story restored";
inline constexpr const char* storyPurged = "story deleted for good";
inline constexpr const char* settings = "settings";
inline constexpr const char* menu = "menu";
inline constexpr const char* ticker = "ticker";
inline constexpr const char* picture = "picture";
inline constexpr const char* accounts = "accounts";
inline constexpr const char* signIn = "sign-in";
inline constexpr const char* signInFailed = "failed sign-in";
inline constexpr const char* signOut = "sign-out";
}  // namespace audit_action

// Longest summary kept; a longer one is cut at a character's boundary.
inline constexpr std::size_t kAuditSummaryLength = 250;

// Writes a line for the session's signed-in person, from the session's client address.
void audit(const char* action, const std::string& summary, long long storyId = 0);
// The same for somebody else (a failed sign-in names the name that was typed).
void auditAs(data::Connection& db, const SignedIn& who, const std::string& address, const char* action,
             const std::string& summary, long long storyId = 0);
// Removes the lines older than `days`.
void forgetOldAuditLines(data::Connection& db, int days);
// The first `limit` characters of a UTF-8 text.
std::string cutToCharacters(const std::string& text, std::size_t limit);
