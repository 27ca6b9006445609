#pragma once
// How many searches one client address may run: a bucket per address (an IPv6 client per
// /64, as every per-address limit) that refills at a steady rate, so a burst is heard and a
// flood is turned away before it reaches the database.

#include <chrono>
#include <string>

namespace reader {

// Searches one address may run in a minute, after a burst of as many.
inline constexpr double kSearchesPerMinute = 30;

// Whether `client` may search now (and counts the search); the process's one limit.
bool searchAllowed(const std::string& client,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace reader
