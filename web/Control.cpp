/*
 * Implements the server-side control tree, in which each control keeps its properties in a
 * PropertyList and owns its children through unique pointers. Property reads go through get or
 * current, and writes go through set, setAlways or setQuiet. A write stores the value and, through
 * record and recordAll, queues one "set" change on the current Session. That happens only once the
 * owning form has been rendered and a session is current, and set also skips values that are
 * unchanged. render and writeTo serialise the whole subtree and leave out browser defaults.
 * applyValue and dispatch take values and events back from the browser, and syncTree then lets
 * controls push data after a handler.
 */
#include "web/Control.h"

#include "web/JsonWriter.h"
#include "web/ControlHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "web/Form.h"
#include "web/PropertyDefaults.h"
#include "web/Session.h"

namespace web {

namespace {

// One shared null that get returns by reference for a property that was never set, so callers
// never receive a dangling reference.
const Json& nullJson() {
  static const Json null;
  return null;
}

const char* alignName(TAlign a) {
  switch (a) {
    case TAlign::alTop: return "top";
    case TAlign::alBottom: return "bottom";
    case TAlign::alLeft: return "left";
    case TAlign::alRight: return "right";
    case TAlign::alClient: return "client";
    default: return "none";
  }
}



}  // namespace

namespace detail {

const char* alignmentName(TAlignment a) {
  switch (a) {
    case TAlignment::taRightJustify: return "right";
    case TAlignment::taCenter: return "center";
    default: return "left";
  }
}

// Accepts only integers in [lowest, count). An unsigned number skips the lower check because it
// can't be below zero. With lowest -1 and count 3, the values -1, 0, 1 and 2 pass, while 3, -2,
// 1.5 and "1" yield nullopt.
std::optional<int> indexValue(const Json& value, long long lowest, std::size_t count) {
  if (value.is_number_unsigned()) {
    unsigned long long index = value.get<unsigned long long>();
    if (index >= count) return std::nullopt;
    return static_cast<int>(index);
  }
  if (!value.is_number_integer()) return std::nullopt;
  long long index = value.get<long long>();
  if (index < lowest || index >= static_cast<long long>(count)) return std::nullopt;
  return static_cast<int>(index);
}

}  // namespace detail

// Low byte is red, then green, then blue. For example, 0x00336699 gives red 0x99, green 0x66 and
// blue 0x33, which yields "#996633". A set high bit selects one of the listed system colours, and
// any other system colour gives "".
std::string colorToCss(TColor color) {
  if (color == clNone) return "";
  if (color & 0x80000000u) {
    // System colours as a light desktop theme shows them.
    switch (color & 0xFF) {
      case 0x05: return "#ffffff";  // window
      case 0x0F: return "#f0f0f0";  // button face
      case 0x08: return "#000000";  // window text
      case 0x12: return "#000000";  // button text
      default: return "";
    }
  }
  // Eight bytes hold the '#', six hex digits and the terminating NUL.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF,
                (color >> 16) & 0xFF);
  return text;
}

// ---- TControl ----------------------------------------------------------------------------

TControl::TControl(TControl* parent, std::string name, const char* kind)
    : name_(std::move(name)), kind_(kind), parent_(parent) {
  // The parent takes ownership, and the order of construction becomes the order of the children in
  // the rendered tree.
  if (parent_) parent_->adopt(this);
}

// Destroying a control deletes its whole subtree through children_.
TControl::~TControl() = default;

void TControl::adopt(TControl* child) { children_.emplace_back(child); }

const Json* PropertyList::find(std::string_view key) const {
  for (const Item& item : items_)
    if (item.first == key) return &item.second;
  return nullptr;
}

// Returns the existing value for a known key; otherwise it appends the key with a null value, so
// each key appears at most once.
Json& PropertyList::operator[](std::string_view key) {
  for (Item& item : items_)
    if (item.first == key) return item.second;
  // A few at a time: a control gains its properties one by one, and spare room is waste.
  if (items_.size() == items_.capacity()) items_.reserve(items_.size() + 4);
  return items_.emplace_back(std::string(key), Json()).second;
}

void PropertyList::erase(std::string_view key) {
  std::erase_if(items_, [&](const Item& item) { return item.first == key; });
}

// A control under a form gives "Form.name". A control whose root is not a form keeps its bare
// name.
std::string TControl::id() const {
  if (!parent_) return name_;
  const TWebForm* f = form();
  return f ? f->Name() + "." + name_ : name_;
}

// Walks to the root and returns it only if it is a TWebForm; otherwise it returns null.
TWebForm* TControl::form() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TWebForm*>(const_cast<TControl*>(c));
}

// Depth-first search in child order, with this control checked first; the first match wins.
TControl* TControl::find(const std::string& name) const {
  if (name_ == name) return const_cast<TControl*>(this);
  for (const auto& child : children_)
    if (TControl* found = child->find(name)) return found;
  return nullptr;
}

const Json& TControl::get(const std::string& key) const {
  // The font lives in font_ rather than props_, so it is looked up there.
  if (key == "font") return font_ ? *font_ : nullJson();
  const Json* value = props_.find(key);
  return value ? *value : nullJson();
}

void TControl::setQuiet(const std::string& key, Json value) { props_[key] = std::move(value); }

void TControl::set(const std::string& key, Json value) {
  // Skipping an equal value means a repeated setter call sends nothing to the browser.
  if (const Json* now = props_.find(key); now && *now == value) return;
  record(key, value);
  props_[key] = std::move(value);
}

// Recorded before it is stored, so that the value (a whole frame's HTML, say) is moved
// into place rather than copied when no change goes out.
void TControl::setAlways(const std::string& key, Json value) {
  record(key, value);
  props_[key] = std::move(value);
}

// Nothing goes out before the window is drawn, so nothing is built or copied for it.
bool TControl::recording() const {
  // Recording needs a form that has been rendered and a session current on this thread of work;
  // before the first render the full tree carries every value anyway.
  const TWebForm* f = form();
  return f && f->rendered() && Session::currentOrNull();
}

void TControl::record(const std::string& key, const Json& value) {
  if (recording()) recordAll({{key, value}});
}

void TControl::recordAll(const Json& props) {
  // Each call produces one change; setAfterShared uses this to send the shared text name and the
  // rest together.
  if (recording()) Session::current().addChange({{"op", "set"}, {"id", id()}, {"props", props}});
}

void TControl::setAfterShared(const std::string& key, SharedText& held, SharedText shared, std::string rest,
                              bool always) {
  // Without a shared text, any previously held one is dropped, and the setting is forced out so
  // the browser learns the prefix is gone even when `rest` equals the stored value.
  if (!shared) {
    if (held) {
      // The browser drops the shared text by itself when a change leaves it out.
      held.reset();
      props_.erase("sharedText");
      always = true;
    }
    if (always) setAlways(key, std::move(rest));
    else set(key, std::move(rest));
    return;
  }
  // The unchanged case needs the same shared text and the same rest; a change in either one sends
  // both keys.
  if (!always && held == shared && get(key) == rest) return;
  recordAll({{"sharedText", shared->name}, {key, rest}});
  props_["sharedText"] = shared->name;
  props_[key] = std::move(rest);
  held = std::move(shared);
}

std::string TControl::textAfterShared(const std::string& key, const SharedText& held) const {
  const Json& value = get(key);
  // A missing or non-string value counts as empty, so the result is just the shared text.
  std::string rest = value.is_string() ? value.get<std::string>() : std::string();
  return held ? held->text + rest : rest;
}

// A property as set, or its default from the table when it was never set.
template <class T>
T TControl::current(const std::string& key) const {
  // The type check decides whether the stored value counts as set. For example, Width() on a
  // control never given a width reads propertyDefault("width").
  const Json& v = get(key);
  bool given;
  if constexpr (std::is_same_v<T, bool>) given = v.is_boolean();
  else if constexpr (std::is_same_v<T, int>) given = v.is_number();
  else given = v.is_string();
  return (given ? v : propertyDefault(key)).template get<T>();
}

int TControl::Left() const { return current<int>("left"); }
int TControl::Top() const { return current<int>("top"); }
int TControl::Width() const { return current<int>("width"); }
int TControl::Height() const { return current<int>("height"); }
void TControl::setLeft(int v) { set("left", v); }
void TControl::setTop(int v) { set("top", v); }
void TControl::setWidth(int v) { set("width", v); }
void TControl::setHeight(int v) { set("height", v); }
void TControl::setBounds(int left, int top, int width, int height) {
  setLeft(left);
  setTop(top);
  setWidth(width);
  setHeight(height);
}

TAlign TControl::Align() const {
  // The alignment is stored as its name, and any name not in the list reads back as alNone.
  const std::string v = current<std::string>("align");
  for (TAlign a : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                   TAlign::alClient})
    if (v == alignName(a)) return a;
  return TAlign::alNone;
}
void TControl::setAlign(TAlign a) { set("align", alignName(a)); }

bool TControl::Visible() const { return current<bool>("visible"); }
void TControl::setVisible(bool v) { set("visible", v); }
bool TControl::Enabled() const { return current<bool>("enabled"); }
void TControl::setEnabled(bool v) { set("enabled", v); }

TColor TControl::Color() const { return color_; }
void TControl::setColor(TColor c) {
  // color_ keeps the exact TColor for Color(), because the CSS string can't be turned back into a
  // system colour.
  color_ = c;
  set("color", colorToCss(c));
}

TBorderStyle TControl::BorderStyle() const {
  return current<std::string>("border") == "single" ? TBorderStyle::ubsSingle : TBorderStyle::ubsNone;
}
void TControl::setBorderStyle(TBorderStyle b) {
  set("border", b == TBorderStyle::ubsSingle ? "single" : "none");
}

TAlignment TControl::Alignment() const {
  const Json& v = get("alignment");
  if (v == "right") return TAlignment::taRightJustify;
  if (v == "center") return TAlignment::taCenter;
  return TAlignment::taLeftJustify;
}
void TControl::setAlignment(TAlignment a) { set("alignment", detail::alignmentName(a)); }

namespace {
// The index of each name is the TLandmark value, so "" at index 0 stands for lmNone.
const char* const kLandmarks[] = {"", "banner", "navigation", "main", "complementary", "contentinfo"};
}  // namespace

TLandmark TControl::Landmark() const {
  // An unknown stored name falls back to lmNone.
  const std::string v = current<std::string>("landmark");
  for (std::size_t i = 0; i < std::size(kLandmarks); ++i)
    if (v == kLandmarks[i]) return static_cast<TLandmark>(i);
  return TLandmark::lmNone;
}
void TControl::setLandmark(TLandmark l) { set("landmark", kLandmarks[static_cast<std::size_t>(l)]); }
bool TControl::Accessible() const { return current<bool>("accessible"); }
void TControl::setAccessible(bool a) { set("accessible", a); }

std::string TControl::Caption() const { return current<std::string>("caption"); }
void TControl::setCaption(const std::string& c) {
  // Switching from an HTML caption back to plain text clears the flag first; the flag is touched
  // only when it was true.
  if (get("captionHtml") == true) set("captionHtml", false);
  set("caption", c);
}
void TControl::setCaptionHtml(const std::string& html) {
  set("captionHtml", true);
  set("caption", html);
}

void TControl::setFont(const std::string& name, int height, TColor color, bool bold) {
  // Starts from the current font so unspecified fields are kept; the size is the absolute height,
  // so -12 gives 12.
  Json font = font_ ? *font_ : Json::object();
  font["name"] = name;
  font["size"] = std::abs(height);
  font["color"] = colorToCss(color);
  font["bold"] = bold;
  setFontValue(std::move(font));
}

void TControl::setFontHeight(int height) {
  Json font = font_ ? *font_ : Json::object();
  font["size"] = std::abs(height);
  setFontValue(std::move(font));
}

void TControl::setFontColor(TColor color) {
  Json font = font_ ? *font_ : Json::object();
  font["color"] = colorToCss(color);
  setFontValue(std::move(font));
}

// Every control with the same font holds the one copy of it, kept while some control holds it.
void TControl::setFontValue(Json font) {
  // The change is recorded before interning, so every control that switches fonts still reports
  // it.
  if (font_ && *font_ == font) return;
  record("font", font);
  // Static, so one table serves all controls, and the mutex guards it across sessions.
  static std::mutex mutex;
  static std::vector<std::weak_ptr<const Json>> fonts;
  std::lock_guard lock(mutex);
  // Entries whose last holder has gone are pruned on each call, so the table holds only fonts
  // still in use.
  std::erase_if(fonts, [](const std::weak_ptr<const Json>& known) { return known.expired(); });
  for (const auto& known : fonts)
    if (auto held = known.lock(); held && *held == font) {
      font_ = std::move(held);
      return;
    }
  font_ = std::make_shared<const Json>(std::move(font));
  fonts.push_back(font_);
}

// The browser takes what the table of defaults gives for a property left out of the tree.
Json TControl::render() const {
  std::string text;
  JsonWriter out(text);
  writeTo(out);
  // Going through the writer and parsing back gives a value equal to the text that writeTo
  // produces.
  return Json::parse(text);
}

// Written as a dumped value would be: keys in order, the properties the browser assumes left out.
void TControl::writeTo(JsonWriter& out) const {
  std::vector<std::pair<std::string_view, const Json*>> props;
  for (const auto& [key, value] : props_)
    if (!isBrowserDefault(key, value)) props.emplace_back(key, &value);
  auto put = [&props](std::string_view key, const Json* value) {
    auto same = std::find_if(props.begin(), props.end(), [&](const auto& p) { return p.first == key; });
    // A font or onClick entry replaces a same-named entry from props_ rather than duplicating it.
    if (same != props.end()) same->second = value;
    else props.emplace_back(key, value);
  };
  if (font_) put("font", font_.get());
  // Only controls with a click handler make the browser send their clicks.
  static const Json clicks = true;
  if (OnClick) put("onClick", &clicks);
  // Keys are unique at this point, so the pairs sort by key alone.
  std::sort(props.begin(), props.end());
  out.raw('{');
  // Children, id, kind and props are written in this order, which is their alphabetical order.
  if (!children_.empty()) {
    out.key("children");
    out.raw('[');
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if (i) out.raw(',');
      children_[i]->writeTo(out);
    }
    out.raw("],");
  }
  out.key("id");
  out.string(id());
  out.raw(',');
  out.key("kind");
  out.string(kind_);
  out.raw(',');
  out.key("props");
  out.raw('{');
  for (std::size_t i = 0; i < props.size(); ++i) {
    if (i) out.raw(',');
    out.key(props[i].first);
    out.value(*props[i].second);
  }
  out.raw("}}");
}

bool TControl::interactive() const {
  // Walks up through every ancestor up to the root, so a hidden or disabled panel blocks all
  // controls inside it.
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TControl::applyValue(const Json&) {}

bool TControl::dispatch(const std::string& event, const Json&) {
  // Only "click" is handled here, and only when a handler is set; overrides add other events.
  if (event != "click" || !OnClick) return false;
  OnClick(this);
  return true;
}

void TControl::sync() {}

void TControl::syncTree() {
  // Pre-order: a parent syncs before its children.
  sync();
  for (const auto& child : children_) child->syncTree();
}

// ---- simple controls ------------------------------------------------------------------------

TWebPanel::TWebPanel(TControl* parent, std::string name) : TControl(parent, std::move(name), "panel") {}
TWebLabel::TWebLabel(TControl* parent, std::string name) : TControl(parent, std::move(name), "label") {}
// A null control stores "", which clears the link.
void TWebLabel::setFocusControl(TControl* control) { set("focusControl", control ? control->id() : ""); }
TWebSpeedButton::TWebSpeedButton(TControl* parent, std::string name)
    : TControl(parent, std::move(name), "button") {}

TWebEdit::TWebEdit(TControl* parent, std::string name) : TControl(parent, std::move(name), "edit") {
  // Stored quietly so Text() has a string to read before anything is set.
  setQuiet("text", "");
}
std::string TWebEdit::Text() const { return get("text").get<std::string>(); }
void TWebEdit::setText(const std::string& text) { set("text", text); }
void TWebEdit::setPasswordChar(bool hidden) { set("password", hidden); }
int TWebEdit::MaxLength() const { return current<int>("maxLength"); }
// Negative lengths are clamped to 0, which means no limit.
void TWebEdit::setMaxLength(int length) { set("maxLength", length > 0 ? length : 0); }
namespace {

// A typed text as the session keeps it: at most one character more than the control takes
// (`maxLength`, 0: kLongestTypedText), counted in code points, which are never more than the
// browser's UTF-16 units. The one more lets the site see that it was too long and say so;
// the rest never reaches the session, whatever a visitor sends.
std::string boundedText(const Json& value, int maxLength) {
  // Bytes never outnumber code points in the other direction, so a text of at most `keep` bytes
  // returns at once. For example, maxLength 3 gives keep 4, and "abcdef" is cut at byte 4 to
  // "abcd".
  const std::string& text = value.get_ref<const std::string&>();
  const std::size_t keep = (maxLength > 0 ? static_cast<std::size_t>(maxLength) : kLongestTypedText) + 1;
  if (text.size() <= keep) return text;
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++points > keep) return text.substr(0, i);
  return text;
}

}  // namespace

void TWebEdit::applyValue(const Json& value) {
  // Stored quietly because the browser already shows what the user typed.
  if (value.is_string()) setQuiet("text", boundedText(value, MaxLength()));
}

TWebMemo::TWebMemo(TControl* parent, std::string name) : TControl(parent, std::move(name), "memo") {
  setQuiet("text", "");
}
std::string TWebMemo::Text() const { return textAfterShared("text", shared_); }
void TWebMemo::setText(const std::string& text) {
  // With a shared text, the comparison is against the whole text, prefix included.
  if (shared_ ? Text() == text : get("text") == text) return;
  setAfterShared("text", shared_, nullptr, text, false);
}
void TWebMemo::setText(SharedText shared, const std::string& rest) {
  setAfterShared("text", shared_, std::move(shared), rest, false);
}
int TWebMemo::MaxLength() const { return current<int>("maxLength"); }
void TWebMemo::setMaxLength(int length) { set("maxLength", length > 0 ? length : 0); }
void TWebMemo::applyValue(const Json& value) {
  if (!value.is_string()) return;
  // A typed text replaces the whole memo, so the shared prefix is dropped without recording
  // anything.
  shared_.reset();
  props_.erase("sharedText");
  setQuiet("text", boundedText(value, MaxLength()));
}

TWebCheckBox::TWebCheckBox(TControl* parent, std::string name)
    : TControl(parent, std::move(name), "checkbox") {
  setQuiet("checked", false);
}
bool TWebCheckBox::Checked() const { return current<bool>("checked"); }
void TWebCheckBox::setChecked(bool checked) { set("checked", checked); }
void TWebCheckBox::applyValue(const Json& value) {
  if (value.is_boolean()) setQuiet("checked", value);
}

TWebComboBox::TWebComboBox(TControl* parent, std::string name)
    : TControl(parent, std::move(name), "combobox") {
  setQuiet("items", Json::array());
  setQuiet("itemIndex", -1);
}
void TWebComboBox::setItems(const std::vector<std::string>& items) {
  set("items", items);
  // An index past the end of the new list is reset to -1 (none).
  if (ItemIndex() >= static_cast<int>(items.size())) set("itemIndex", -1);
}
std::vector<std::string> TWebComboBox::Items() const {
  return get("items").get<std::vector<std::string>>();
}
int TWebComboBox::ItemIndex() const { return get("itemIndex").get<int>(); }
void TWebComboBox::setItemIndex(int index) {
  int count = static_cast<int>(get("items").size());
  set("itemIndex", index >= 0 && index < count ? index : -1);
}

void TWebComboBox::applyValue(const Json& value) {
  // Allows -1, so the user can clear the choice.
  if (auto index = detail::indexValue(value, -1, get("items").size())) setQuiet("itemIndex", *index);
}

TWebTabSheet::TWebTabSheet(TControl* pageControl, std::string name, const std::string& caption)
    : TControl(pageControl, std::move(name), "tabsheet") {
  setQuiet("caption", caption);
}

TWebPageControl::TWebPageControl(TControl* parent, std::string name)
    : TControl(parent, std::move(name), "pagecontrol") {
  setQuiet("activePage", 0);
}
int TWebPageControl::ActivePageIndex() const { return current<int>("activePage"); }
void TWebPageControl::setActivePageIndex(int index) { set("activePage", index); }
void TWebPageControl::applyValue(const Json& value) {
  // The valid range is the number of children, so a page index from the browser must name an
  // existing tab sheet.
  if (auto index = detail::indexValue(value, 0, children().size())) setQuiet("activePage", *index);
}

}  // namespace web
