#pragma once
// A browser session: its session module, its pages and the output waiting for the
// browser. Every request of a session is served under the session's own lock, so site
// code never runs twice at once for one session.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "web/Control.h"
#include "web/Form.h"

namespace web {

// Base of the per-session module of a site.
class TWebMainModule {
public:
  virtual ~TWebMainModule() = default;
  bool suppressContextMenu = false;  // BrowserOptions: boDisableMouseRightClick
  // Called after every request the session served (its start, an event, an upload), also
  // when a handler threw, with the session's lock still held: the place to let go of what
  // the module needs only while it works.
  virtual void requestEnded() {}
};

// A session lives in the memory of the server process that started it. When several
// processes serve one site, each has a route, a short name of a to z and 0 to 9 (at most
// kMaxRouteLength), and the ids of its sessions start with it: "<route>-<random>". A proxy
// reads the route from the id and sends every request of the session to that process.
inline constexpr std::size_t kMaxRouteLength = 16;
bool isRoute(std::string_view text);
// A new session id: 128 random bits as hex, after "<route>-" when the route is not empty.
std::string newSessionId(std::string_view route);

struct SessionOrigin {
  SessionOrigin(std::string remoteAddress = {}, bool forwarded = false, std::map<std::string, std::string> cookies = {})
      : remoteAddress(std::move(remoteAddress)), forwarded(forwarded), cookies(std::move(cookies)) {}
  // The client of the start request: its peer, or the client a trusted proxy forwarded.
  std::string remoteAddress;
  // The start request came through some proxy that is not trusted (it carried forwarding
  // headers from an untrusted peer, or a trusted proxy did not say whom it forwards): the
  // real client is unknown, whatever remoteAddress says.
  bool forwarded = false;
  // The cookies the browser sent with the start request, by name (see cookiesOf).
  std::map<std::string, std::string> cookies;
};

// Cookies as a Cookie header gives them ("a=1; b=2"). Only well-formed ones are taken, at
// most kMaxCookies, each name at most 64 bytes and each value at most kMaxCookieValue; the
// first of two with one name wins.
inline constexpr std::size_t kMaxCookies = 32;
inline constexpr std::size_t kMaxCookieValue = 256;
std::map<std::string, std::string> cookiesOf(std::string_view header);

class Session {
public:
  using Clock = std::chrono::steady_clock;
  Session(std::string id, SessionOrigin origin);
  ~Session();

  // The session whose request is being served on this thread.
  static Session& current();
  static Session* currentOrNull();

  const std::string& id() const { return id_; }
  const SessionOrigin& origin() const { return origin_; }
  std::mutex& mutex() { return mutex_; }

  // Trust given to this session by the site (e.g. after a sign-in).
  bool trusted = false;

  TWebMainModule& module() { return *module_; }
  template <class M> M& moduleAs() { return static_cast<M&>(*module_); }

  // The session's one instance of a page class, created on first use; a closed window
  // is discarded, so the next call creates a fresh one.
  template <class F> F* formInstance() {
    auto it = forms_.find(std::type_index(typeid(F)));
    if (it != forms_.end()) return static_cast<F*>(it->second.get());
    auto form = std::make_unique<F>();
    F* raw = form.get();
    forms_[std::type_index(typeid(F))] = std::move(form);
    return raw;
  }

  // ---- output for the browser ---------------------------------------------------------
  void addChange(Json change);
  void addScript(const std::string& code);
  void showMessage(const std::string& text);
  void showError(const std::string& text);
  // Shows `path` in the browser's address bar as a new history entry (nothing when it is
  // there already), and `title` as the document's title when it is not empty; Back and
  // Forward come back as the main page's OnNavigate.
  void setAddress(const std::string& path, const std::string& title = "");
  Json takeChanges();
  // The changes as the answer's JSON text (an array), taken out of the session: a change
  // written as text goes out as it stands, without a tree of values in between.
  std::string takeChangesText();
  // Asks the browser to keep a cookie (HttpOnly, SameSite=Strict, for the whole site; Secure
  // when `secure`) for `maxAgeSeconds`; 0 removes it. The name and value must be cookie text
  // (letters, digits and -_.); the answer to the request being served carries it.
  void setCookie(const std::string& name, const std::string& value, long long maxAgeSeconds, bool secure);
  // The Set-Cookie values for the answer being made, taken out of the session.
  std::vector<std::string> takeCookies();
  std::size_t changeCount() const { return changes_.size(); }
  // Puts a change before those recorded from `position` on; `written`: a change already
  // written as a JSON object (a whole page).
  void insertChange(std::size_t position, Json change);
  void insertWrittenChange(std::size_t position, std::string written);

  // ---- framework side -----------------------------------------------------------------
  Clock::time_point lastActivity() const { return lastActivity_; }
  void touch(Clock::time_point now) { lastActivity_ = now; }
  // Opening, closing and z-order of windows.
  void formShown(TWebForm* form);
  void formClosed(TWebForm* form);
  TWebForm* topForm() const;            // top-most modal window, or the main page
  TWebForm* mainForm() const { return main_; }
  void setMainForm(TWebForm* form) { main_ = form; }
  void setModule(std::unique_ptr<TWebMainModule> m) { module_ = std::move(m); }
  TWebForm* formByName(const std::string& name) const;
  // Moves a closed window out of the registry; it is freed by collectGarbage, as the
  // handler that closed it may still be running.
  void discardForm(TWebForm* form);
  void collectGarbage();                // frees windows closed during the request
  void syncControls();                  // data-bound controls push changed data
  // The control by its browser id ("Form.control" or a form's name) among the open forms.
  TControl* controlById(const std::string& id) const;
  // Tells the module that the request is over (see TWebMainModule::requestEnded); what it
  // throws is dropped, as the answer is already made.
  void requestEnded();
  // Ends the session: frees its pages and its module (call with the lock held).
  void end();
  bool ended() const { return ended_; }
  // True the first time a refusal is reported for this key, false afterwards and once
  // kRemembersRefusals keys are known.
  bool firstRefusal(const std::string& key);
  static constexpr std::size_t kRemembersRefusals = 32;
  // The page's path when the browser started the session ("/story/5"), as pagePathOf
  // takes it; "/" when the browser sent none or no valid one.
  std::string pagePath = "/";
  // Largest upload the server accepts, shown to the upload dialog.
  std::size_t uploadLimit = 0;

  // Remembered answer to the last request, to answer a retry instead of running twice.
  long long lastSeq = 0;
  int lastStatus = 200;
  std::string lastResponse;

private:
  friend class SessionScope;
  std::string id_;
  SessionOrigin origin_;
  std::mutex mutex_;
  Clock::time_point lastActivity_;
  std::unique_ptr<TWebMainModule> module_;
  std::unordered_map<std::type_index, std::unique_ptr<TWebForm>> forms_;
  std::vector<TWebForm*> stack_;        // open modal windows, bottom first
  std::vector<std::unique_ptr<TWebForm>> closed_;
  std::vector<std::unique_ptr<TWebForm>> reopened_;  // closed, then shown again by the site
  TWebForm* main_ = nullptr;
  bool ended_ = false;
  std::unordered_set<std::string> refusals_;
  // A change is a value or, for the large ones, its JSON text.
  struct Change {
    Json value;
    std::string written;
  };
  std::vector<Change> changes_;
  std::vector<std::string> cookies_;
};

// Makes a session current on this thread for the duration of a request.
class SessionScope {
public:
  explicit SessionScope(Session& session);
  ~SessionScope();
private:
  Session* previous_;
};

// Session services for site code.
inline void AddJS(const std::string& code) { Session::current().addScript(code); }
inline void ShowMessage(const std::string& text) { Session::current().showMessage(text); }

}  // namespace web
