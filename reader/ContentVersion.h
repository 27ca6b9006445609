#pragma once
// The content version: the one row of table content_version, which every change of a table
// the readers' pages show bumps, whoever makes it (the tables' triggers: this server, another
// server of the site, an administrator at the database's prompt). Pages are kept per version.
//
// A later reader of changes (live updates to open pages) takes the same number: when it moves,
// something readers see has changed.

#include <cstdint>
#include <functional>
#include <memory>

#include "data/Connection.h"

namespace reader {

// The version as the database last gave it. The database is asked at most once a second,
// and at once after this process has written to it; while it cannot be read, the last
// version read stands (0 before any).
std::uint64_t contentVersion(const std::function<std::unique_ptr<data::Connection>()>& connect = {});
// The version as the database has it now, read whatever the age of the last read: for the
// live streams, which look a few times a second so that a change made on another server
// reaches open pages well within a second. Pages asked for after it get what it read.
std::uint64_t contentVersionNow();
// The version as the database has it now, read on `db` (for a session's start, which reads
// what it shares at that version on the same connection).
std::uint64_t readContentVersion(data::Connection& db);

}  // namespace reader
