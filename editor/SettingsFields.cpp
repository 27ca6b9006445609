/*
 * Provides helpers for the settings tabs. Label and edit builders link each caption to its edit.
 * Text is trimmed, and length is checked in UTF-8 characters against a column limit. A "#RRGGBB"
 * text is parsed into the byte order TColor uses.
 */
#include "editor/SettingsFields.h"

#include <cctype>

#include "web/Session.h"

using namespace web;

namespace settings_fields {

TWebLabel* label(TControl* parent, const std::string& name, const std::string& caption, int left, int top,
                 int width) {
  auto* control = new TWebLabel(parent, name);
  // The label is placed 3 lower and 17 high so its text lines up with a 23-high edit at the same
  // top.
  control->setBounds(left, top + 3, width, 17);
  control->setCaption(caption);
  return control;
}

TWebEdit* edit(TControl* parent, const std::string& name, TWebLabel* caption, int left, int top, int width,
               int maxLength) {
  auto* control = new TWebEdit(parent, name);
  control->setBounds(left, top, width, 23);
  control->setMaxLength(maxLength);
  caption->setFocusControl(control);
  return control;
}

std::string trimmed(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

bool fits(const std::string& text, std::size_t limit, const std::string& field) {
  if (fitsColumn(text, limit)) return true;
  ShowMessage(field + " may be at most " + std::to_string(limit) + " characters long.");
  return false;
}

}  // namespace settings_fields

std::optional<TColor> siteColour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  const unsigned long rgb = std::stoul(text.substr(1), nullptr, 16);
  // For example, "#336699" gives rgb 0x336699; red 0x33 moves to the low byte and blue 0x99 to the
  // high byte, giving 0x996633.
  return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

bool fitsColumn(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++characters;
  return characters <= limit;
}
