#pragma once
// "Keep me signed in": the browser holds a random token in an HttpOnly, SameSite=Strict cookie
// (Secure on a site whose address is https); the database holds only its SHA-256, the account
// and when it ends (30 days on). A session that begins with a valid token is signed in as its
// account, on any server of the site and after restarts. Signing out ends the token; a new
// password and disabling the account end all of the account's tokens.

#include <string>

inline constexpr const char* kKeptSignInCookie = "quorvel_keep";
inline constexpr int kKeptSignInDays = 30;

// Gives the signed-in account of this session a kept sign-in in this browser.
void keepSignIn();
// Ends this browser's kept sign-in, in the database and in the browser.
void forgetKeptSignIn();
// Signs the session in from the token its browser sent at the start, when that is valid and
// its account enabled; false otherwise (a token that is not valid is removed from the browser).
bool signInFromKeptToken();
// The SHA-256 of a token in hex, as the database keeps it.
std::string tokenHash(const std::string& token);
