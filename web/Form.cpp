/*
 * Handles a form's window life and also checks the page sizes and paths the browser sends. A form
 * is shown either as a modal window (ShowModal) or as the main page (showAsMainPage); each inserts
 * the whole form, written as JSON text, into the current session's changes and sets the flags
 * showing_, modal_, mainPage_ and rendered_ that dispatch and closeWindow later test. Outer size
 * and client size are kept in step, differing by the frame for windows and equal for the main
 * page. Confirm questions wait in questions_ until a confirm event answers them. Closing hands the
 * form to the session to be discarded once the request ends.
 */
#include "web/Form.h"

#include "web/JsonWriter.h"

#include <cmath>

#include "web/Session.h"

namespace web {

namespace {
// A window's frame around its client area: borders and the caption bar.
constexpr int kFrameWidth = 16;
// With these values, a window whose client area is 400 by 300 is drawn 416 by 339.
constexpr int kFrameHeight = 39;
}  // namespace

// Accepts a JSON number from 0 to 1048576, rounded half away from zero: 799.5 gives 800, while -1,
// 2e6, NaN or the string "800" give nothing.
std::optional<int> browserDimension(const Json& value) {
  // Larger than any display: a size beyond it is no browser's, and converting it to int
  // would overflow.
  constexpr double largest = 1 << 20;
  if (!value.is_number()) return std::nullopt;
  double number = value.get<double>();
  if (!std::isfinite(number) || number < 0 || number > largest) return std::nullopt;
  return static_cast<int>(std::lround(number));
}

std::optional<std::string> pagePathOf(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& path = value.get_ref<const std::string&>();
  // A path must be non-empty, start with '/', and fit within kMaxPagePathLength; control bytes
  // below 0x20 and DEL are refused (e.g. "/a\tb"), while bytes of 0x80 and above pass, so UTF-8
  // paths are accepted.
  if (path.empty() || path.front() != '/' || path.size() > kMaxPagePathLength) return std::nullopt;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  return path;
}

TWebForm::TWebForm(std::string name) : TControl(nullptr, std::move(name), "form") {
  // The caption starts out as the form's name.
  setQuiet("caption", Name());
  setQuiet("modal", false);
}

TWebForm::~TWebForm() = default;

std::string TWebForm::FormCaption() const { return Caption(); }
void TWebForm::setFormCaption(const std::string& caption) { setCaption(caption); }

int TWebForm::ClientWidth() const {
  // 0 until a client width has been set as a number.
  return prop("clientWidth").is_number() ? prop("clientWidth").get<int>() : 0;
}
int TWebForm::ClientHeight() const {
  return prop("clientHeight").is_number() ? prop("clientHeight").get<int>() : 0;
}

void TWebForm::setClientWidth(int w) {
  set("clientWidth", w);
  // A window adds its frame to get its outer width; the main page has none, so both widths are
  // equal.
  TControl::setWidth(mainPage_ ? w : w + kFrameWidth);
}
void TWebForm::setClientHeight(int h) {
  set("clientHeight", h);
  TControl::setHeight(mainPage_ ? h : h + kFrameHeight);
}
void TWebForm::setWidth(int w) {
  // The reverse: a window 416 wide has a client width of 400.
  TControl::setWidth(w);
  set("clientWidth", mainPage_ ? w : w - kFrameWidth);
}
void TWebForm::setHeight(int h) {
  TControl::setHeight(h);
  set("clientHeight", mainPage_ ? h : h - kFrameHeight);
}

// The change that draws the window whole, written as a dumped {"form": ..., "op": "form"} would be.
std::string TWebForm::writtenForm() const {
  std::string text = "{\"form\":";
  JsonWriter out(text);
  writeTo(out);
  text.append(",\"op\":\"form\"}");
  return text;
}

// The form is appended at the current end of the changes and marked as rendered.
void TWebForm::sendForm() {
  Session& session = Session::current();
  syncTree();
  session.insertWrittenChange(session.changeCount(), writtenForm());
  rendered_ = true;
}

void TWebForm::ShowModal(std::function<void(TWebForm* sender, int modalResult)> callback) {
  // A form that is already showing ignores the call, including the new callback.
  if (showing_) return;
  Session& session = Session::current();
  modal_ = true;
  showing_ = true;
  modalResult_ = mrNone;
  callback_ = std::move(callback);
  setQuiet("modal", true);
  // The session learns of the window before it is sent, and OnShow runs after, so whatever OnShow
  // adds follows the window's change.
  session.formShown(this);
  sendForm();
  if (OnShow) OnShow(this);
}

void TWebForm::setModalResult(int result) {
  modalResult_ = result;
  // Only a result other than mrNone on a showing modal window closes it; otherwise the result is
  // only stored.
  if (result != mrNone && showing_ && modal_) closeWindow();
}

void TWebForm::Close() {
  if (showing_ && modal_) setModalResult(mrCancel);
}

void TWebForm::Confirm(const std::string& text, const std::string& first, const std::string& second,
                       std::function<void(int button)> chosen) {
  // Each question gets the next number on this form; a confirm event carrying that number answers
  // it.
  long long dialog = ++lastQuestion_;
  questions_[dialog] = std::move(chosen);
  Session::current().addChange({{"op", "confirm"}, {"id", Name()}, {"dialog", dialog}, {"text", text},
                                {"buttons", {first, second}}});
}

void TWebForm::setDraft(const std::string& key, const std::string& prompt, const std::string& restore,
                        const std::string& discard) {
  set("draft", {{"key", key}, {"prompt", prompt}, {"buttons", {restore, discard}}});
}

void TWebForm::closeWindow() {
  Session& session = Session::current();
  showing_ = false;
  rendered_ = false;
  session.formClosed(this);
  session.addChange({{"op", "close"}, {"id", Name()}});
  // Unanswered questions are dropped, so a late answer to one is refused by dispatch.
  questions_.clear();
  // The callback is taken out and cleared before any handler runs, so it runs at most once even if
  // a handler shows the window again.
  auto callback = std::move(callback_);
  callback_ = nullptr;
  // The window is discarded whatever its handlers do; the handler that closed it may still
  // be running, so it is freed only when the request ends.
  try {
    if (OnClose) OnClose(this);
    if (callback) callback(this, modalResult_);
  } catch (...) {
    // The form is discarded whether or not the handlers throw.
    session.discardForm(this);
    throw;
  }
  session.discardForm(this);
}

void TWebForm::showAsMainPage(int width, int height) {
  Session& session = Session::current();
  mainPage_ = true;
  modal_ = false;
  showing_ = true;
  setQuiet("modal", false);
  setQuiet("width", width);
  setQuiet("height", height);
  setQuiet("clientWidth", width);
  setQuiet("clientHeight", height);
  // The page goes out as OnShow leaves it; what OnShow sent besides (scripts, messages,
  // windows) follows the page.
  std::size_t position = session.changeCount();
  auto sendPage = [&] {
    syncTree();
    session.insertWrittenChange(position, writtenForm());
    rendered_ = true;
  };
  try {
    if (OnShow) OnShow(this);
  } catch (...) {
    // Even when OnShow throws, the page is sent before the exception goes on.
    sendPage();
    throw;
  }
  sendPage();
}

void TWebForm::screenResized(int width, int height) {
  setQuiet("width", width);
  setQuiet("height", height);
  setQuiet("clientWidth", width);
  setQuiet("clientHeight", height);
  if (OnScreenResize) OnScreenResize(this, width, height);
}

bool TWebForm::dispatch(const std::string& event, const Json& params) {
  if (event == "close") {
    // Only a showing modal window closes on this event, with mrCancel; otherwise it returns false.
    if (!modal_ || !showing_) return false;
    setModalResult(mrCancel);
    return true;
  }
  if (event == "screenresize") {
    // Only the main page takes a screen resize, and both dimensions must pass browserDimension.
    if (!mainPage_ || !params.is_object()) return false;
    auto w = params.find("width"), h = params.find("height");
    if (w == params.end() || h == params.end()) return false;
    auto width = browserDimension(*w), height = browserDimension(*h);
    if (!width || !height) return false;
    screenResized(*width, *height);
    return true;
  }
  if (event == "navigate") {
    if (!mainPage_ || !params.is_object()) return false;
    // A missing or invalid path is refused before OnNavigate runs.
    auto path = pagePathOf(params.value("path", Json()));
    if (!path) return false;
    if (OnNavigate) OnNavigate(this, *path);
    return true;
  }
  if (event == "refresh") {
    if (!mainPage_) return false;
    if (OnRefresh) OnRefresh(this);
    return true;
  }
  if (event == "confirm") {
    if (!params.is_object()) return false;
    auto dialog = params.find("dialog"), button = params.find("choice");
    if (dialog == params.end() || button == params.end() || !dialog->is_number_integer() ||
        !button->is_number_integer())
      return false;
    auto question = questions_.find(dialog->get<long long>());
    long long choice = button->get<long long>();
    // Only an open question with a choice of 0 or 1 is taken; the entry is erased before its
    // handler runs, so a repeated answer finds nothing.
    if (question == questions_.end() || (choice != 0 && choice != 1)) return false;
    auto chosen = std::move(question->second);
    questions_.erase(question);
    if (chosen) chosen(static_cast<int>(choice));
    return true;
  }
  // Any other event goes to the control's own handling.
  return TControl::dispatch(event, params);
}

}  // namespace web
