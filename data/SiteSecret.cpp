/*
 * Returns a named 32-byte secret kept as 64 hex characters in site_secret. It reads the stored
 * value, and only when there is none usable does it make a random one. It stores that with "insert
 * ignore" and reads again, so every server ends with whichever row was stored first.
 */
#include "data/SiteSecret.h"

#include <sodium.h>

#include <stdexcept>

#include "data/Query.h"

namespace data {

namespace {

constexpr std::size_t kSecretBytes = 32;

std::string storedSecret(Connection& connection, const std::string& name) {
  Query q(connection, "siteSecretQuery", {"select secret from site_secret where name=:name;"}, {"secret"});
  q.setString("name", name);
  q.open();
  std::string hex = q.hasRow() ? q.fieldByName("secret").asString() : std::string();
  q.close();
  // A stored value of another length, or hex that does not decode to exactly 32 bytes, counts as
  // none. siteSecret then tries to store a fresh one.
  if (hex.size() != kSecretBytes * 2) return {};
  std::string bytes(kSecretBytes, '\0');
  std::size_t length = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                     &length, nullptr) != 0 || length != kSecretBytes)
    return {};
  return bytes;
}

}  // namespace

std::string siteSecret(Connection& connection, const std::string& name) {
  if (std::string secret = storedSecret(connection, name); !secret.empty()) return secret;
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char fresh[kSecretBytes];
  randombytes_buf(fresh, sizeof fresh);
  char hex[kSecretBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, fresh, sizeof fresh);
  // The random bytes, and then their hex text, are wiped once they are no longer needed.
  sodium_memzero(fresh, sizeof fresh);
  // Another server may have stored one meanwhile: the first stored stands.
  Query keep(connection, "siteSecretKeep", {"insert ignore into site_secret (name, secret) values (:name, :secret);"});
  keep.setString("name", name);
  keep.setString("secret", hex);
  keep.execSQL();
  sodium_memzero(hex, sizeof hex);
  // The secret is read back rather than returning the one just made, because insert ignore leaves
  // an existing row in place.
  std::string secret = storedSecret(connection, name);
  if (secret.empty()) throw std::runtime_error("the site's secret " + name + " cannot be read");
  return secret;
}

}  // namespace data
