#include "web/PropertyDefaults.h"

namespace web {

// `alignment` has no entry: left out, a panel centres its caption and a label starts its
// text at the left. `font` has none either: left out, a control takes its parent's.
const nlohmann::json& propertyDefaults() {
  static const nlohmann::json table = {
      {"left", 0},          {"top", 0},           {"width", 0},          {"height", 0},
      {"align", "none"},    {"visible", true},    {"enabled", true},     {"onClick", false},
      {"color", ""},        {"border", "none"},   {"caption", ""},       {"captionHtml", false},
      {"password", false},  {"checked", false},   {"activePage", 0},     {"modal", false},
      {"maxLength", 0},     {"landmark", ""},     {"accessible", true},  {"onTitleClick", false},
  };
  return table;
}

const nlohmann::json& propertyDefault(const std::string& key) {
  static const nlohmann::json none;
  const nlohmann::json& table = propertyDefaults();
  auto it = table.find(key);
  return it == table.end() ? none : *it;
}

bool isBrowserDefault(const std::string& key, const nlohmann::json& value) {
  const nlohmann::json& fallback = propertyDefault(key);
  return !fallback.is_null() && value == fallback;
}

}  // namespace web
