#pragma once
// The server's settings come from its environment. Every part reads them through these
// functions, so a setting that is unset or empty always means its built-in value and one
// that cannot be read always stops the server with the same kind of message.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace settings {

// A setting whose text is not a value it may take. The message names the setting and what
// it may be; the value itself is repeated only for settings that are not secrets.
class Invalid : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The text as set; `fallback` when unset or empty.
std::string text(const char* name, const std::string& fallback = "");

// A whole number from `least` to `most`.
std::uint64_t number(const char* name, std::uint64_t builtIn, std::uint64_t least, std::uint64_t most);

// 1 or 0.
bool flag(const char* name, bool builtIn);

// Items separated by commas or blanks; none when unset.
std::vector<std::string> list(const char* name);

}  // namespace settings
