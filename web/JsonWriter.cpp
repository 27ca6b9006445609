/*
 * Writes JSON keys and values straight into the caller's string. Strings whose UTF-8 is wholly
 * valid are escaped by hand; other strings, and every non-string value, go through nlohmann's
 * serializer, which writes into the same string and replaces invalid bytes.
 */
#include "web/JsonWriter.h"

#include "web/HttpText.h"

namespace web {

JsonWriter::JsonWriter(std::string& out)
    : out_(out),
      serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}

void JsonWriter::key(std::string_view name) {
  string(name);
  out_.push_back(':');
}

void JsonWriter::string(std::string_view text) {
  // Text that is plainly valid is escaped here; anything the serializer must mend goes to it.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = utf8Length(text, i);
      // Nothing has been written yet, so the serializer writes the whole text, quotes included,
      // with its bad sequences replaced.
      if (length == 0) return serializer_.dump(Json(std::string(text)), false, false, 0);
      i += length;
    } else {
      ++i;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only controls below 0x20, the quote and the backslash need escaping; each run of plain bytes
    // since `plain` is copied in one append.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\f': out_.append("\\f"); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '\t': out_.append("\\t"); break;
      default:
        out_.append("\\u00");
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 15]);
    }
  }
  out_.append(text.substr(plain));
  out_.push_back('"');
}

void JsonWriter::value(const Json& value) {
  if (value.is_string()) return string(value.get_ref<const std::string&>());
  serializer_.dump(value, false, false, 0);
}

}  // namespace web
