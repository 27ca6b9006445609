#pragma once
// The control properties the browser takes by default, each key with its value, in one
// table. A control tree leaves a property out when it has this value (TControl::render),
// the getters of TControl fall back to it for a property never set, and the loader page
// hands the table to the browser runtime, which starts every control and form from it.
// A property not in the table has no default of the browser's and is always sent.

#include <string>

#include <nlohmann/json.hpp>

namespace web {

// {"key": default, ...}, as the loader page's config block carries it ("defaults").
const nlohmann::json& propertyDefaults();

// The default of one property; null when it has none.
const nlohmann::json& propertyDefault(const std::string& key);

// Whether the value is the property's default, so that a control tree need not carry it.
bool isBrowserDefault(const std::string& key, const nlohmann::json& value);

}  // namespace web
