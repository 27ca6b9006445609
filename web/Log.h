#pragma once
// The server's log: one line per record on standard error. Text that came from outside goes
// through forLog, so that it can neither start a line of its own nor drive the terminal, and
// a long value cannot grow the log without bound. A record that may come again and again (a
// failure while the database is down, for each request) goes through logCounted instead:
// the first of its kind in an interval is written, the rest are counted.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// `text` with control characters, backslashes and quotes escaped (\n, \x1b, \", \\), cut
// after `limit` bytes of the original with "..." added.
std::string forLog(std::string_view text, std::size_t limit = 120);

// Writes "quorvel: <line>" as one line.
void logLine(std::string_view line);

// Decides which lines of repeating kinds are written: the first line of a kind is, and then
// at most one line of that kind per interval. The lines held back are counted; the next line
// written of that kind says how many there were, and a kind that went quiet gets a closing
// line with its count from `due`. Kinds are a program's own words, never outside text; the
// table of kinds is bounded, so a caller that made up kinds could not grow it. Thread-safe.
class RepeatedLines {
public:
  using Clock = std::chrono::steady_clock;
  explicit RepeatedLines(Clock::duration interval) : interval_(interval) {}

  // The line to write now for this record, or an empty string when it is only counted.
  std::string line(std::string_view kind, std::string_view text, Clock::time_point now = Clock::now());
  // Closing lines for the kinds whose last written line is an interval old and that have
  // counted records since.
  std::vector<std::string> due(Clock::time_point now = Clock::now());

  static constexpr std::size_t kMaxKinds = 256;

private:
  struct Kind {
    Clock::time_point written;
    std::size_t heldBack = 0;
    std::string lastHeldBack;
  };
  std::string withCount(const std::string& text, const Kind& kind) const;
  Clock::duration interval_;
  std::mutex mutex_;
  std::map<std::string, Kind, std::less<>> kinds_;
};

// A record of a kind that may repeat: written through the process's RepeatedLines (a minute
// apart per kind) with logLine.
void logCounted(std::string_view kind, std::string_view text);
// Writes the closing lines that are due; the server's janitor calls it now and then.
void flushCountedLines();

}  // namespace web
