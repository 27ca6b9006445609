#pragma once
// What the settings tabs share: their labelled edits, how they trim and check what was typed,
// and the check that the session may change the site at all.

#include <optional>
#include <string>

#include "web/Form.h"

// A colour as the site stores it: "#" and six hexadecimal digits. Returns the colour value
// ($00BBGGRR), or nothing for any other text.
std::optional<web::TColor> siteColour(const std::string& text);

// Whether a text has at most `limit` characters (UTF-8), as a column of that length holds.
bool fitsColumn(const std::string& text, std::size_t limit);

namespace settings_fields {

web::TWebLabel* label(web::TControl* parent, const std::string& name, const std::string& caption, int left, int top,
                      int width = 130);
web::TWebEdit* edit(web::TControl* parent, const std::string& name, web::TWebLabel* caption, int left, int top,
                    int width, int maxLength);
// Blanks and control characters at both ends do not count.
std::string trimmed(const std::string& text);
// A text that is too long for its column is refused with the field's name.
bool fits(const std::string& text, std::size_t limit, const std::string& field);

}  // namespace settings_fields
