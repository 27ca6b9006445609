#pragma once
// Text placed into HTML.

#include <string>

namespace web {

// The text with the characters that mean something in HTML written as entities, so it
// reads as itself in element content and in quoted attribute values.
inline std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace web
