#pragma once
// Secrets every server of one site shares, kept in the content database (table site_secret):
// the first server that needs one makes it from the system's random source, and every other
// server reads the same one, so a link signed on one server is good on all of them.

#include <string>

#include "data/Connection.h"

namespace data {

// The secret `name` as raw bytes (32 of them), made now when the site has none yet. Two
// servers making one at the same moment both end up with the one that was stored first.
std::string siteSecret(Connection& connection, const std::string& name);

}  // namespace data
