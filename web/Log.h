#pragma once
// The server's log: one line per record on standard error. Text that came from outside goes
// through forLog, so that it can neither start a line of its own nor drive the terminal, and
// a long value cannot grow the log without bound.

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

// `text` with control characters, backslashes and quotes escaped (\n, \x1b, \", \\), cut
// after `limit` bytes of the original with "..." added.
std::string forLog(std::string_view text, std::size_t limit = 120);

// Writes "quorvel: <line>" as one line.
void logLine(std::string_view line);

}  // namespace web
