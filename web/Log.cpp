/*
 * Writes log lines to standard error one at a time, escapes outside text for them, and thins
 * repeats. RepeatedLines lets the first line of a kind through and, within the interval after it,
 * only counts further lines of that kind and keeps the last text; due() writes that text with its
 * count. logCounted and flushCountedLines share one process-wide instance, so a held-back line
 * shows only when flushCountedLines runs or the next line of its kind comes after the interval.
 */
#include "web/Log.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace web {

std::string forLog(std::string_view text, std::size_t limit) {
  // The limit counts input bytes before escaping, so the result may be longer; a cut text ends in
  // "...".
  const bool cut = text.size() > limit;
  if (cut) text = text.substr(0, limit);
  std::string out;
  out.reserve(text.size() + 8);
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  if (cut) out += "...";
  return out;
}

void logLine(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << "quorvel: " << line << std::endl;
}

std::string RepeatedLines::withCount(const std::string& text, const Kind& kind) const {
  if (kind.heldBack == 0) return text;
  return text + " (" + std::to_string(kind.heldBack) + " more of this kind since the line before)";
}

std::string RepeatedLines::line(std::string_view kind, std::string_view text, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) {
    // Once kMaxKinds kinds are tracked, a line of a new kind is written every time and never
    // counted.
    if (kinds_.size() >= kMaxKinds) return std::string(text);
    kinds_.emplace(std::string(kind), Kind{now, 0, {}});
    return std::string(text);
  }
  Kind& entry = it->second;
  if (now - entry.written < interval_) {
    ++entry.heldBack;
    entry.lastHeldBack = text;
    // An empty result tells the caller to write nothing.
    return {};
  }
  std::string out = withCount(std::string(text), entry);
  entry = Kind{now, 0, {}};
  return out;
}

std::vector<std::string> RepeatedLines::due(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& entry = it->second;
    if (now - entry.written < interval_) {
      ++it;
    } else if (entry.heldBack == 0) {
      // Quiet for a whole interval: its next line is written at once, as a first one is.
      it = kinds_.erase(it);
    } else {
      // The last record held back closes the count; the others are counted in it.
      Kind counted{now, entry.heldBack - 1, {}};
      // For example, three lines held back give the third one's text followed by "(2 more of this
      // kind since the line before)".
      out.push_back(withCount(entry.lastHeldBack, counted));
      entry = Kind{now, 0, {}};
      ++it;
    }
  }
  return out;
}

namespace {
RepeatedLines& processLines() {
  // Created at first use, with a one-minute interval.
  static RepeatedLines lines(std::chrono::minutes(1));
  return lines;
}
}  // namespace

void logCounted(std::string_view kind, std::string_view text) {
  std::string line = processLines().line(kind, text);
  if (!line.empty()) logLine(line);
}

void flushCountedLines() {
  for (const std::string& line : processLines().due()) logLine(line);
}

}  // namespace web
