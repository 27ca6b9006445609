#pragma once
// Controls of the page framework. A control keeps its properties on the server; a
// setter records a change for the browser only when the value really changes, and only
// once the control's form has been sent to the browser. Controls are created with `new`
// and owned by their parent: `panTop = new TWebPanel(this, "panTop");`.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/SharedText.h"
#include "web/TableModel.h"

namespace web {

using Json = nlohmann::json;

// Colour value with red, green and blue in the low three bytes ($00BBGGRR).
using TColor = std::uint32_t;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clBlack = 0x00000000;
constexpr TColor clWindow = 0x80000005;  // the system window colour
// "#rrggbb" for the browser; "" for clNone; white for clWindow.
std::string colorToCss(TColor color);

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TBorderStyle { ubsNone, ubsSingle };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
// The part of the page a control is for assistive technology: a landmark that screen readers
// list and jump to.
enum class TLandmark { lmNone, lmBanner, lmNavigation, lmMain, lmComplementary, lmContentInfo };

class TControl;
class TWebForm;
class JsonWriter;

// A control's properties as set: a handful each, so a short list searched in order rather
// than a tree (most of an idle session's memory is its controls' properties).
class PropertyList {
public:
  using Item = std::pair<std::string, Json>;
  const Json* find(std::string_view key) const;
  Json& operator[](std::string_view key);  // a null value when the key is new
  void erase(std::string_view key);
  std::vector<Item>::const_iterator begin() const { return items_.begin(); }
  std::vector<Item>::const_iterator end() const { return items_.end(); }

private:
  std::vector<Item> items_;
};
using TNotifyEvent = std::function<void(TControl* sender)>;

class TControl {
public:
  TControl(TControl* parent, std::string name, const char* kind);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string& Name() const { return name_; }
  std::string id() const;  // "FormName.controlName"; a form's id is its name
  const char* kind() const { return kind_; }
  TControl* parent() const { return parent_; }
  TWebForm* form() const;
  const std::vector<std::unique_ptr<TControl>>& children() const { return children_; }
  TControl* find(const std::string& name) const;  // this control or a descendant

  int Left() const;   void setLeft(int v);
  int Top() const;    void setTop(int v);
  int Width() const;  virtual void setWidth(int v);
  int Height() const; virtual void setHeight(int v);
  void setBounds(int left, int top, int width, int height);
  TAlign Align() const;              void setAlign(TAlign a);
  bool Visible() const;              void setVisible(bool v);
  bool Enabled() const;              void setEnabled(bool v);
  TColor Color() const;              void setColor(TColor c);
  TBorderStyle BorderStyle() const;  void setBorderStyle(TBorderStyle b);
  TAlignment Alignment() const;      void setAlignment(TAlignment a);
  std::string Caption() const;       void setCaption(const std::string& c);
  // A caption given as HTML by the page definition (e.g. "&nbsp;" entities).
  void setCaptionHtml(const std::string& html);
  // Font.Height: a negative value is the character height in pixels.
  void setFont(const std::string& name, int height, TColor color, bool bold = false);
  void setFontHeight(int height);
  void setFontColor(TColor color);
  TLandmark Landmark() const;        void setLandmark(TLandmark l);
  // false: the control and what it holds are drawn for the eye only, left out for assistive
  // technology and of the keyboard order (the mouse still reaches them).
  bool Accessible() const;           void setAccessible(bool a);

  TNotifyEvent OnClick;

  // ---- framework side -----------------------------------------------------------
  // Whole description of the control and its children for the browser, as a value and
  // written as JSON text (the same text that dumping the value gives).
  Json render() const;
  void writeTo(JsonWriter& out) const;
  // Whether the browser may raise events on this control: it and its parents visible
  // and enabled.
  bool interactive() const;
  // A value the user changed in the browser (text, check, choice, row, tab).
  virtual void applyValue(const Json& value);
  // An event the browser raised; returns false when the control has no such event.
  virtual bool dispatch(const std::string& event, const Json& params);
  // After each handler: data-bound controls push their data when it changed.
  virtual void sync();
  // sync() for this control and all below it.
  void syncTree();
  // The property as the browser has it (null when it keeps its default).
  const Json& prop(const std::string& key) const { return get(key); }

protected:
  void set(const std::string& key, Json value);
  // Records the value even when it equals the current one (content whose setting has an
  // effect of its own, like an HTML frame running its scripts again).
  void setAlways(const std::string& key, Json value);
  // Stores a value the browser already shows (no change is recorded).
  void setQuiet(const std::string& key, Json value);
  const Json& get(const std::string& key) const;
  // Sets `key` to the shared text followed by `rest`, kept in `held`: the browser gets the
  // shared text's name as `sharedText` and `rest` as the property, and fetches the text
  // itself once. Without a shared text it is a plain setting of `rest`.
  void setAfterShared(const std::string& key, SharedText& held, SharedText shared, std::string rest,
                      bool always);
  // The property's whole text: the shared text in `held`, if any, followed by the value.
  std::string textAfterShared(const std::string& key, const SharedText& held) const;
  // The property as set, or its default (web/PropertyDefaults.h) when it was never set.
  template <class T> T current(const std::string& key) const;
  PropertyList props_;
  // The font, kept apart from the other properties: controls share equal fonts.
  std::shared_ptr<const Json> font_;

private:
  friend class TWebForm;
  void adopt(TControl* child);
  void record(const std::string& key, const Json& value);
  void recordAll(const Json& props);
  bool recording() const;
  void setFontValue(Json font);
  std::string name_;
  TColor color_ = clNone;
  const char* kind_;
  TControl* parent_;
  std::vector<std::unique_ptr<TControl>> children_;
};

class TWebPanel : public TControl {
public:
  TWebPanel(TControl* parent, std::string name);
};

class TWebLabel : public TControl {
public:
  TWebLabel(TControl* parent, std::string name);
  // The control the label names: its caption becomes that control's name for assistive
  // technology, and a click on the label focuses it.
  void setFocusControl(TControl* control);
};

class TWebSpeedButton : public TControl {
public:
  TWebSpeedButton(TControl* parent, std::string name);
};

// The longest text an edit or memo without a MaxLength of its own takes from the browser:
// whatever a visitor types is kept in their session, so it is bounded like everything else.
// A longer text is kept to one character past the control's length (see applyValue).
inline constexpr std::size_t kLongestTypedText = 65536;

class TWebEdit : public TControl {
public:
  TWebEdit(TControl* parent, std::string name);
  std::string Text() const;
  void setText(const std::string& text);
  void setPasswordChar(bool hidden);
  // The most characters the user may type (0: no limit); the browser shows how many are left.
  int MaxLength() const;
  void setMaxLength(int length);
  void applyValue(const Json& value) override;
};

class TWebMemo : public TControl {
public:
  TWebMemo(TControl* parent, std::string name);
  std::string Text() const;
  void setText(const std::string& text);  // the memo's lines as one text
  // The text as a shared text (see TControl::setAfterShared) followed by `rest`.
  void setText(SharedText shared, const std::string& rest);
  int MaxLength() const;                  // as TWebEdit's
  void setMaxLength(int length);
  void applyValue(const Json& value) override;
private:
  SharedText shared_;
};

class TWebCheckBox : public TControl {
public:
  TWebCheckBox(TControl* parent, std::string name);
  bool Checked() const;
  void setChecked(bool checked);
  void applyValue(const Json& value) override;
};

// Drop-down list, choice only.
class TWebComboBox : public TControl {
public:
  TWebComboBox(TControl* parent, std::string name);
  void setItems(const std::vector<std::string>& items);
  std::vector<std::string> Items() const;
  int ItemIndex() const;  // -1: none chosen
  void setItemIndex(int index);
  void applyValue(const Json& value) override;
};

class TWebTabSheet : public TControl {
public:
  TWebTabSheet(TControl* pageControl, std::string name, const std::string& caption);
};

class TWebPageControl : public TControl {
public:
  TWebPageControl(TControl* parent, std::string name);
  int ActivePageIndex() const;
  void setActivePageIndex(int index);
  void applyValue(const Json& value) override;
};

struct TGridColumn {
  std::string field;
  std::string title;
  int width = 64;
  TAlignment alignment = TAlignment::taLeftJustify;
  // Long texts break into lines within the column's width rather than being cut off.
  bool wrap = false;
};

// Data grid: read-only, title row, row indicator, resizable columns, whole-row
// selection; the current row follows the user's click. It shows the rows of its
// DataSource (not owned), and sends them again only when the model's version moved.
class TWebDBGrid : public TControl {
public:
  TWebDBGrid(TControl* parent, std::string name);
  TableModel* DataSource = nullptr;
  std::vector<TGridColumn> Columns;
  // A click on a column's title, with the column's index in Columns; while it is set, the
  // titles are buttons.
  std::function<void(TControl* sender, int column)> OnTitleClick;
  // Which column the rows are in the order of (-1: none), and whether from the last down:
  // shown on that column's title.
  void setSortColumn(int column, bool descending);
  void applyValue(const Json& value) override;  // the row the user selected
  bool dispatch(const std::string& event, const Json& params) override;
  void sync() override;
private:
  Json rowsOf(const TableModel& model) const;
  std::uint64_t shownVersion_ = ~0ull;
};

// Shows a picture loaded on the server from a file.
class TWebImage : public TControl {
public:
  TWebImage(TControl* parent, std::string name);
  // Reads the picture; a file that cannot be opened or is no JPEG/PNG raises an error
  // and leaves the picture as it was.
  void loadFromFile(const std::string& path);
  void clear();
};

// Frame whose content is HTML set as a whole; its script elements run in order in the
// page's global scope each time the HTML is set.
class TWebHTMLFrame : public TControl {
public:
  TWebHTMLFrame(TControl* parent, std::string name);
  std::string HTML() const;
  void setHTML(const std::string& html);
  // The HTML as a page script that many sessions share, followed by this session's values;
  // the browser runs it as the one text it makes.
  void setPageScript(SharedText script, const std::string& values);
  // As setHTML and setPageScript, but nothing goes to the browser when it holds this content
  // already, so its scripts do not run again (a canvas stays as drawn, a ticker runs on).
  void updateHTML(const std::string& html);
  void updatePageScript(SharedText script, const std::string& values);
  // Client event handlers as "event=function text", e.g.
  // "resize=function resize(sender, width, height, oldWidth, oldHeight, eOpts){...}".
  void setClientEvents(const std::vector<std::string>& events);
  // Ajax events raised in the browser with ajaxRequest(FormName.frameName, name, params).
  std::function<void(TControl* sender, const std::string& eventName,
                     const std::vector<std::string>& params)> OnAjaxEvent;
  bool dispatch(const std::string& event, const Json& params) override;
private:
  SharedText script_;
};

struct UploadedFile {
  std::istream& stream;      // read-only, on the temporary file
  std::string tempPath;      // the temporary file, removed after the handler
  std::string clientName;    // the file name the browser gave
};

// File upload: Execute opens the upload dialog in the browser.
class TWebFileUpload : public TControl {
public:
  TWebFileUpload(TControl* parent, std::string name);
  struct Texts {
    std::string title = "Upload", browse = "Browse...", upload = "Upload", cancel = "Cancel",
                uploading = "Uploading...", pleaseWait = "Please Wait",
                processing = "Processing...", uploadError = "Upload Error",
                noFile = "Please Select a File";
  } Messages;
  void Execute();
  std::function<void(TControl* sender, UploadedFile& file)> OnCompleted;
  // Called by the framework with the stored upload.
  void complete(const std::string& tempPath, const std::string& clientName);
};

}  // namespace web
