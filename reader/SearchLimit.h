#pragma once
// How many searches one client address may run: a bucket per address that refills at a
// steady rate, so a burst is heard and a flood is turned away before it reaches the database.

#include <chrono>
#include <cstddef>
#include <string>

namespace reader {

// Searches one address may run in a minute, after a burst of as many.
inline constexpr double kSearchesPerMinute = 30;
// Addresses remembered at most; when full, those whose bucket is full again are forgotten,
// and a new address is refused until there is room (a flood of addresses cannot grow memory).
inline constexpr std::size_t kSearchAddresses = 20000;

// Whether `client` may search now (and counts the search); the process's one limit.
bool searchAllowed(const std::string& client,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace reader
