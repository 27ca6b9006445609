/*
 * Holds one rate limiter for the process, made on first call, and asks it about each client's
 * limit key.
 */
#include "reader/SearchLimit.h"

#include "web/ClientAddress.h"
#include "web/ClientLimits.h"

namespace reader {

bool searchAllowed(const std::string& client, std::chrono::steady_clock::time_point now) {
  static web::RateLimiter searches(static_cast<std::size_t>(kSearchesPerMinute));
  return searches.allow(web::limitKeyOf(client), now);
}

}  // namespace reader
