/*
 * Turns environment variables into typed settings. text treats an unset or empty variable as its
 * fallback, and number, flag and list all build on it, so one rule holds for all of them. number
 * and flag raise Invalid with the setting's name and allowed values when the text is not one they
 * accept.
 */
#include "settings/Settings.h"

#include <charconv>
#include <cstdlib>

namespace settings {

std::string text(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::uint64_t number(const char* name, std::uint64_t builtIn, std::uint64_t least, std::uint64_t most) {
  const std::string given = text(name);
  if (given.empty()) return builtIn;
  std::uint64_t value = 0;
  // from_chars takes no sign or blanks and must use the whole text. "33x" stops at the x and is
  // refused, a value beyond 64 bits fails, and "0" with least 1 falls below the range.
  const auto [stop, error] = std::from_chars(given.data(), given.data() + given.size(), value);
  if (error != std::errc() || stop != given.data() + given.size() || value < least || value > most)
    throw Invalid(std::string(name) + " must be a whole number from " + std::to_string(least) + " to " +
                  std::to_string(most) + ", not \"" + given + "\"");
  return value;
}

bool flag(const char* name, bool builtIn) {
  const std::string given = text(name);
  if (given.empty()) return builtIn;
  // Only the exact texts "0" and "1" pass; "true" or " 1" is refused.
  if (given != "0" && given != "1") throw Invalid(std::string(name) + " must be 0 or 1, not \"" + given + "\"");
  return given == "1";
}

std::vector<std::string> list(const char* name) {
  std::vector<std::string> items;
  std::string item;
  // The added comma closes the last item. Runs of separators give no empty items, so "a, b,,c"
  // gives a, b and c.
  for (char c : text(name) + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

}  // namespace settings
