#pragma once
// The accounts of the people who edit: their passwords as Argon2id hashes (libsodium), their
// roles and the authors they write as.

#include <cstdint>
#include <optional>
#include <string>

#include "data/Connection.h"
#include "session/SignedIn.h"

namespace accounts {

// Longest sign-in name and display name (their columns), and the password lengths taken.
inline constexpr std::size_t kMaxSigninLength = 64;
inline constexpr std::size_t kMaxDisplayNameLength = 90;
inline constexpr std::size_t kMinPasswordLength = 10;
// Longer passwords are refused before hashing, so that nobody makes the server hash megabytes.
inline constexpr std::size_t kMaxPasswordLength = 1024;

struct Account {
  long long id = 0;
  std::string signin;
  std::string displayName;
  Role role = Role::none;
  long long authorId = 0;
  bool disabled = false;
  bool mustChange = false;  // chooses a new password at the next sign-in
  std::string passhash;
};

// An Argon2id hash of the password in libsodium's text form (salt and costs included).
std::string hashPassword(const std::string& password);
// Whether `password` is the one `hash` was made from; false for an empty hash. Takes as long
// for an unknown account (checked against a hash of nothing) as for a known one.
bool passwordMatches(const std::string& hash, const std::string& password);
// Why a new password cannot be taken ("" when it can).
std::string passwordProblem(const std::string& password);
// Why a sign-in name cannot be taken: 1 to 64 letters, digits, ".", "-", "_" or "@".
std::string signinProblem(const std::string& signin);
// A password for a reset: 16 random letters and digits, to be changed at the next sign-in.
std::string temporaryPassword();

std::optional<Account> find(data::Connection& db, const std::string& signin);
std::optional<Account> findById(data::Connection& db, long long id);
// Whether the site has any account (a site without one still takes the shared editor password).
bool siteHasAccounts(data::Connection& db);
// The enabled administrator with the lowest id: whom local editing signs in as.
std::optional<Account> firstAdministrator(data::Connection& db);
// Enabled administrators besides `except` (0: all of them).
long long otherAdministrators(data::Connection& db, long long except);

// Makes an account, and an author of its display name for it to write as; returns its id.
long long add(data::Connection& db, const std::string& signin, const std::string& displayName, Role role,
              const std::string& passhash, bool mustChange);
// Gives an account a new password (and ends its kept sign-ins).
void setPassword(data::Connection& db, long long id, const std::string& passhash, bool mustChange);
// Makes `signin` an enabled administrator with this password, adding the account when there is
// none; for the command that makes the first administrator or lets one back in.
long long addOrResetAdministrator(data::Connection& db, const std::string& signin, const std::string& displayName,
                                  const std::string& password);

SignedIn signedInAs(const Account& account);

}  // namespace accounts
