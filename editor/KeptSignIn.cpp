/*
 * Issues, ends and redeems kept sign-ins. The browser's cookie carries a random token, and the
 * database holds only its SHA-256 in hex, so every lookup hashes the cookie first. keepSignIn
 * stores a new token for the signed-in account, forgetKeptSignIn removes the current one, and
 * signInFromKeptToken turns a valid, unexpired token into this session's signed-in account. The
 * token's hash is also kept in the session's SignedIn, so signing out can delete it without
 * reading the cookie.
 */
#include "editor/KeptSignIn.h"

#include <sodium.h>

#include "data/Query.h"
#include "editor/Accounts.h"
#include "editor/Audit.h"
#include "session/MainModule.h"
#include "web/HttpText.h"

namespace {

bool secureSite() { return MainModule().baseURL.starts_with("https://"); }

}  // namespace

std::string tokenHash(const std::string& token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  // The 32 digest bytes become 64 hex characters; the extra byte of `hex` holds the terminating
  // zero.
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

void keepSignIn() {
  SignedIn& who = MainModule().signedIn;
  if (who.accountId == 0) return;
  const std::string token = web::randomHex(32);
  // Each new kept sign-in first removes expired rows, so old tokens do not pile up in the table.
  data::Query expired(MainModule().sqldb, "expiredSignInsQuery", {"delete from signin_token where expires < now();"});
  expired.execSQL();
  data::Query insert(MainModule().sqldb, "keepSignInQuery",
                     {"insert into signin_token (tokenhash, account_id, expires)",
                      "values (:hash, :account, now() + interval :days day);"});
  insert.setString("hash", tokenHash(token));
  insert.setInteger("account", who.accountId);
  insert.setInteger("days", kKeptSignInDays);
  insert.execSQL();
  who.tokenHash = tokenHash(token);
  // The cookie's lifetime is in seconds: 30 × 24 × 3600 = 2,592,000.
  web::Session::current().setCookie(kKeptSignInCookie, token, kKeptSignInDays * 24LL * 3600, secureSite());
}

void forgetKeptSignIn() {
  SignedIn& who = MainModule().signedIn;
  const auto& cookies = web::Session::current().origin().cookies;
  std::string hash = who.tokenHash;
  // Falls back to hashing the request's cookie when this session neither issued nor redeemed the
  // token itself.
  if (hash.empty() && cookies.contains(kKeptSignInCookie)) hash = tokenHash(cookies.at(kKeptSignInCookie));
  if (hash.empty()) return;
  data::Query remove(MainModule().sqldb, "forgetSignInQuery", {"delete from signin_token where tokenhash=:hash;"});
  remove.setString("hash", hash);
  remove.execSQL();
  who.tokenHash.clear();
  // An empty value with a lifetime of 0 makes the browser drop the cookie.
  web::Session::current().setCookie(kKeptSignInCookie, "", 0, secureSite());
}

bool signInFromKeptToken() {
  const auto& cookies = web::Session::current().origin().cookies;
  auto cookie = cookies.find(kKeptSignInCookie);
  if (cookie == cookies.end()) return false;
  const std::string hash = tokenHash(cookie->second);
  data::Query token(MainModule().sqldb, "keptSignInQuery",
                    {"select account_id from signin_token where tokenhash=:hash and expires > now();"});
  token.setString("hash", hash);
  token.open();
  std::optional<accounts::Account> account;
  if (token.hasRow()) account = accounts::findById(MainModule().sqldb, token.fieldByName("account_id").asInteger());
  token.close();
  // A missing, expired or unknown token, a disabled account, or one that must change its password
  // all end here, and the cookie is cleared so it is not offered again.
  if (!account || account->disabled || account->mustChange) {
    web::Session::current().setCookie(kKeptSignInCookie, "", 0, secureSite());
    return false;
  }
  MainModule().signedIn = accounts::signedInAs(*account);
  MainModule().signedIn.tokenHash = hash;
  web::Session::current().trusted = true;
  audit(audit_action::signIn, "signed in by a kept sign-in");
  return true;
}
