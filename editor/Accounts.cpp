/*
 * Keeps the editors' accounts: it hashes and checks passwords with libsodium's crypto_pwhash,
 * checks proposed sign-in names and passwords, and reads and writes the account, author and
 * signin_token tables through data::Query. Hashing and verifying first make sure libsodium is
 * initialised, then hold one of four hashing slots for the whole call. Reads share one column list
 * and one row-to-Account conversion. Writes that touch several rows run in a data::Transaction, so
 * a throw before commit leaves none of them in place.
 */
#include "editor/Accounts.h"

#include <sodium.h>

#include <cctype>
#include <semaphore>
#include <stdexcept>

#include "data/Query.h"
#include "data/Transaction.h"

namespace accounts {

namespace {

// Each hash takes 64 MiB for a moment: a few at a time, so that many sign-ins at once cannot
// take the server's memory.
std::counting_semaphore<4> hashing{4};

// Holds a slot for its lifetime, and the destructor gives it back also when the hash call throws,
// so a failure never leaves a slot taken.
struct HashingSlot {
  HashingSlot() { hashing.acquire(); }
  ~HashingSlot() { hashing.release(); }
};

// The static is set once, on the first call from any thread; a failed sodium_init is remembered,
// and every later call throws again instead of retrying.
void startSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// A hash of nothing in particular, checked for an unknown name so that the time taken does
// not tell which names exist.
const std::string& standInHash() {
  static const std::string hash = hashPassword("no account has this password");
  return hash;
}

// Reads only the first row, and the query must select the columns of kAccountColumns; a non-zero
// disabled or mustchange counts as true.
std::optional<Account> accountOf(data::Query& query) {
  query.open();
  if (!query.hasRow()) return std::nullopt;
  Account account;
  account.id = query.fieldByName("account_id").asInteger();
  account.signin = query.fieldByName("signin").asString();
  account.displayName = query.fieldByName("displayname").asString();
  account.role = roleNamed(query.fieldByName("role").asString());
  account.authorId = query.fieldByName("author_id").asInteger();
  account.disabled = query.fieldByName("disabled").asInteger() != 0;
  account.mustChange = query.fieldByName("mustchange").asInteger() != 0;
  account.passhash = query.fieldByName("passhash").asString();
  return account;
}

// The select list shared by find, findById and firstAdministrator; each statement goes on with its
// own from clause, and these names must match the ones accountOf reads.
const char* kAccountColumns = "select account_id, signin, displayname, role, author_id, disabled, mustchange, passhash";

}  // namespace

std::string hashPassword(const std::string& password) {
  startSodium();
  char hash[crypto_pwhash_STRBYTES];
  HashingSlot slot;
  // A failed crypto_pwhash_str is reported as a memory shortage; the NUL-terminated buffer becomes
  // the returned string.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("The server has not enough memory to hash a password now; please try again.");
  return hash;
}

bool passwordMatches(const std::string& hash, const std::string& password) {
  startSodium();
  const std::string& checked = hash.empty() ? standInHash() : hash;
  HashingSlot slot;
  const bool matches = crypto_pwhash_str_verify(checked.c_str(), password.data(), password.size()) == 0;
  return matches && !hash.empty();
}

std::string passwordProblem(const std::string& password) {
  std::size_t characters = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). The lower bound is in
  // characters and the upper one in bytes, so ten "é" pass: 10 characters, 20 bytes.
  for (unsigned char c : password)
    if ((c & 0xC0) != 0x80) ++characters;
  if (characters < kMinPasswordLength)
    return "A password needs at least " + std::to_string(kMinPasswordLength) + " characters.";
  if (password.size() > kMaxPasswordLength)
    return "A password may be at most " + std::to_string(kMaxPasswordLength) + " bytes long.";
  return "";
}

std::string signinProblem(const std::string& signin) {
  if (signin.empty() || signin.size() > kMaxSigninLength)
    return "A sign-in name has 1 to " + std::to_string(kMaxSigninLength) + " characters.";
  for (unsigned char c : signin)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '@')
      return "A sign-in name has only letters a-z, digits and . - _ @.";
  return "";
}

std::string temporaryPassword() {
  startSodium();
  // 56 letters and digits, without l, o, I, O, 0 and 1; randombytes_uniform picks each of the 16
  // without bias.
  static const char letters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  for (int i = 0; i < 16; ++i) password += letters[randombytes_uniform(sizeof letters - 1)];
  return password;
}

std::optional<Account> find(data::Connection& db, const std::string& signin) {
  data::Query query(db, "accountQuery", {kAccountColumns, "from account where signin=:signin;"});
  query.setString("signin", signin);
  return accountOf(query);
}

std::optional<Account> findById(data::Connection& db, long long id) {
  data::Query query(db, "accountQuery", {kAccountColumns, "from account where account_id=:id;"});
  query.setInteger("id", id);
  return accountOf(query);
}

bool siteHasAccounts(data::Connection& db) {
  data::Query query(db, "anyAccountQuery", {"select 1 as found from account limit 1;"});
  query.open();
  return query.hasRow();
}

std::optional<Account> firstAdministrator(data::Connection& db) {
  data::Query query(db, "firstAdministratorQuery",
                    {kAccountColumns, "from account where role='administrator' and disabled=0",
                     "order by account_id limit 1;"});
  return accountOf(query);
}

long long otherAdministrators(data::Connection& db, long long except) {
  data::Query query(db, "administratorsQuery",
                    {"select count(*) as n from account where role='administrator' and disabled=0",
                     "and account_id<>:except;"});
  query.setInteger("except", except);
  query.open();
  return query.fieldByName("n").asInteger();
}

long long add(data::Connection& db, const std::string& signin, const std::string& displayName, Role role,
              const std::string& passhash, bool mustChange) {
  // A throw from either insert rolls both back, so no author is left without its account.
  data::Transaction transaction(db);
  // The author table numbers its rows itself: the next free number.
  data::Query author(db, "addAuthorQuery",
                     {"insert into author (author_id, firstname, lastname)",
                      "select coalesce(max(author_id), 0) + 1, :name, NULL from author;"});
  author.setString("name", displayName);
  author.execSQL();
  // The account writes as max(author_id), read after the author insert in the same transaction:
  // that is the row just added, which has the display name as first name.
  data::Query insert(db, "addAccountQuery",
                     {"insert into account (signin, displayname, passhash, role, author_id, disabled, mustchange, created)",
                      "select :signin, :displayname, :passhash, :role, max(author_id), 0, :mustchange, now() from author;"});
  insert.setString("signin", signin);
  insert.setString("displayname", displayName);
  insert.setString("passhash", passhash);
  insert.setString("role", roleName(role));
  insert.setInteger("mustchange", mustChange ? 1 : 0);
  insert.execSQL();
  transaction.commit();
  return find(db, signin)->id;
}

void setPassword(data::Connection& db, long long id, const std::string& passhash, bool mustChange) {
  data::Transaction transaction(db);
  data::Query update(db, "setPasswordQuery",
                     {"update account set passhash=:passhash, mustchange=:mustchange where account_id=:id;"});
  update.setString("passhash", passhash);
  update.setInteger("mustchange", mustChange ? 1 : 0);
  update.setInteger("id", id);
  update.execSQL();
  // Deleting the account's signin_token rows in the same transaction ends its kept sign-ins
  // together with the password change.
  data::Query revoke(db, "revokeTokensQuery", {"delete from signin_token where account_id=:id;"});
  revoke.setInteger("id", id);
  revoke.execSQL();
  transaction.commit();
}

long long addOrResetAdministrator(data::Connection& db, const std::string& signin, const std::string& displayName,
                                  const std::string& password) {
  // Both checks come before hashing, so a refused password is never hashed.
  if (std::string problem = signinProblem(signin); !problem.empty()) throw std::invalid_argument(problem);
  if (std::string problem = passwordProblem(password); !problem.empty()) throw std::invalid_argument(problem);
  const std::string hash = hashPassword(password);
  std::optional<Account> existing = find(db, signin);
  // A new administrator takes the sign-in name as display name when none is given.
  if (!existing) return add(db, signin, displayName.empty() ? signin : displayName, Role::administrator, hash, false);
  // An existing account is enabled and made administrator, then gets the password through
  // setPassword, which also ends its kept sign-ins.
  data::Query update(db, "resetAdministratorQuery",
                     {"update account set role='administrator', disabled=0 where account_id=:id;"});
  update.setInteger("id", existing->id);
  update.execSQL();
  setPassword(db, existing->id, hash, false);
  return existing->id;
}

SignedIn signedInAs(const Account& account) {
  SignedIn who;
  who.accountId = account.id;
  who.signin = account.signin;
  who.displayName = account.displayName;
  who.role = account.role;
  who.authorId = account.authorId;
  return who;
}

}  // namespace accounts
