#pragma once
// Addresses: percent-encoding of a path segment.

#include <string>
#include <string_view>

namespace web {

// Encodes every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~), so a file name
// can stand as one segment of a web path whatever it holds.
inline std::string percentEncode(std::string_view segment) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace web
