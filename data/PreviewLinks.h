#pragma once
// Preview links: a story that readers cannot see yet may be looked at by whoever holds a link
// signed by the site (HMAC-SHA-512-256 with the site's "preview" secret) until the time the
// link names. The link's query is "preview=<expiry seconds>-<signature in hex>".

#include <cstdint>
#include <string>

#include "data/Connection.h"

namespace data {

// The query parameter of a preview link.
inline constexpr const char* kPreviewParameter = "preview";

// The token for story `storyId`, good until `expires` (seconds since the epoch).
std::string previewToken(Connection& connection, long long storyId, std::int64_t expires);
// Whether `token` was signed for `storyId` and `now` is before its expiry; anything that is
// not such a token (too long, wrong form, another story's, forged) is not.
bool previewTokenValid(Connection& connection, long long storyId, const std::string& token, std::int64_t now);

}  // namespace data
