/*
 * Makes and checks preview tokens of the form "expiry-hexmac". The MAC is libsodium's crypto_auth
 * over "preview <storyId> <expiry>", keyed by the site secret named "preview". previewToken and
 * previewTokenValid both call signature, so a token is accepted only for the same story and expiry
 * text until now reaches that expiry.
 */
#include "data/PreviewLinks.h"

#include <sodium.h>

#include <stdexcept>

#include "data/SiteSecret.h"

namespace data {

namespace {

constexpr std::size_t kMaxExpiryDigits = 12;

std::string signature(Connection& connection, long long storyId, const std::string& expires) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  const std::string key = siteSecret(connection, "preview");
  const std::string message = "preview " + std::to_string(storyId) + " " + expires;
  unsigned char mac[crypto_auth_BYTES];
  // crypto_auth reads crypto_auth_KEYBYTES bytes of the key, so the site secret must be at least
  // that long.
  crypto_auth(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
              reinterpret_cast<const unsigned char*>(key.data()));
  char hex[crypto_auth_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

}  // namespace

std::string previewToken(Connection& connection, long long storyId, std::int64_t expires) {
  const std::string at = std::to_string(expires);
  return at + "-" + signature(connection, storyId, at);
}

bool previewTokenValid(Connection& connection, long long storyId, const std::string& token, std::int64_t now) {
  const std::size_t dash = token.find('-');
  // The token must be 1 to 12 expiry characters, a dash, then exactly twice crypto_auth_BYTES hex
  // characters. The 12-digit cap keeps the parsed value within int64.
  if (dash == std::string::npos || dash == 0 || dash > kMaxExpiryDigits ||
      token.size() != dash + 1 + crypto_auth_BYTES * 2)
    return false;
  const std::string at = token.substr(0, dash);
  std::int64_t expires = 0;
  for (char c : at) {
    if (c < '0' || c > '9') return false;
    expires = expires * 10 + (c - '0');
  }
  // The expiry is exclusive: now equal to expires is refused.
  if (now >= expires) return false;
  const std::string expected = signature(connection, storyId, at);
  // sodium_memcmp compares in constant time. signature produces lowercase hex, so an uppercased
  // token fails.
  return sodium_memcmp(expected.data(), token.data() + dash + 1, expected.size()) == 0;
}

}  // namespace data
