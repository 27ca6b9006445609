#pragma once
// Pages and modal windows.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "web/Control.h"

namespace web {

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// A width or height the browser reported, in pixels: any JSON number within what a screen can
// have, rounded; nothing for anything else (text, a negative or an absurd size).
std::optional<int> browserDimension(const Json& value);

// Longest page path the browser may report.
inline constexpr std::size_t kMaxPagePathLength = 2048;
// A page path the browser reported (its location's path, still percent-encoded): a text
// beginning with "/" of at most kMaxPagePathLength bytes without control characters;
// nothing for anything else.
std::optional<std::string> pagePathOf(const Json& value);

class TWebForm : public TControl {
public:
  // `name` is the form's name in the browser ("MainForm", "EditForm"), used in the
  // ids of its controls and as the client object that page scripts reach.
  explicit TWebForm(std::string name);
  ~TWebForm() override;

  std::string FormCaption() const;
  void setFormCaption(const std::string& caption);
  int ClientWidth() const;   void setClientWidth(int w);
  int ClientHeight() const;  void setClientHeight(int h);
  // A window's outer size includes its frame and title bar.
  void setWidth(int w) override;
  void setHeight(int h) override;

  // Shows the form as a modal window over the page and returns at once; `callback` is
  // called with the form and its modal result when it closes.
  void ShowModal(std::function<void(TWebForm* sender, int modalResult)> callback = {});
  bool showing() const { return showing_; }
  bool modal() const { return modal_; }
  int ModalResult() const { return modalResult_; }
  // A nonzero result closes the window.
  void setModalResult(int result);
  void Close();

  // Asks a question over this form in a dialog with two buttons and returns at once;
  // `chosen` is called with the button the user took: 0 the first, 1 the second (also when
  // the dialog is dismissed).
  void Confirm(const std::string& text, const std::string& first, const std::string& second,
               std::function<void(int button)> chosen);
  // Keeps what the user types into the form's edits and memos in the browser under `key`
  // (that browser only) until the window closes; a window opened later with the same key
  // offers it back with `prompt` and the two buttons (the first restores).
  void setDraft(const std::string& key, const std::string& prompt, const std::string& restore,
                const std::string& discard);

  TNotifyEvent OnShow;
  TNotifyEvent OnClose;
  std::function<void(TControl* sender, int width, int height)> OnScreenResize;
  // The main page: the browser went Back or Forward to `path` (a path of this site,
  // beginning with "/", as Session::pagePath).
  std::function<void(TControl* sender, const std::string& path)> OnNavigate;
  // The main page: what it shows has changed (the browser heard so on its live stream). The
  // page reads its content anew and sets only what differs, so the reader keeps their place.
  TNotifyEvent OnRefresh;

  // ---- framework side ---------------------------------------------------------------
  bool rendered() const { return rendered_; }
  void markRendered(bool r) { rendered_ = r; }
  void showAsMainPage(int width, int height);  // fills the browser page; runs OnShow
  void screenResized(int width, int height);
  bool dispatch(const std::string& event, const Json& params) override;

private:
  void closeWindow();
  void sendForm();
  std::string writtenForm() const;
  bool showing_ = false;
  bool mainPage_ = false;
  bool modal_ = false;
  bool rendered_ = false;
  int modalResult_ = mrNone;
  std::function<void(TWebForm*, int)> callback_;
  std::map<long long, std::function<void(int)>> questions_;
  long long lastQuestion_ = 0;
};

}  // namespace web
