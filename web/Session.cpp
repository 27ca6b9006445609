/*
 * Holds one browser session's state: the thread's current session, its cookies, the queue of
 * changes sent to the browser, and its stack of open windows. SessionScope sets which session
 * Session::current() returns on this thread. Changes are queued by addChange and the insert calls,
 * then drained by takeChanges or takeChangesText. A form that is discarded moves to closed_ and
 * lives until collectGarbage, unless formShown brings it back first. end() tears everything down
 * once, pages before the module.
 */
#include "web/Session.h"

#include "web/JsonWriter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "web/HttpText.h"

namespace web {

namespace {
// This is per thread, so handlers on different pool threads each see their own session.
thread_local Session* currentSession = nullptr;
}

bool isRoute(std::string_view text) {
  // A route is 1 to kMaxRouteLength lowercase letters or digits; it has no dash.
  if (text.empty() || text.size() > kMaxRouteLength) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string newSessionId(std::string_view route) {
  std::string random = randomHex(16);
  // The id is the route, a dash, then the random part. Because a route has no dash, the route ends
  // at the first dash.
  return route.empty() ? random : std::string(route) + "-" + random;
}

namespace {

bool isCookieText(std::string_view text) {
  // All_of is true on empty text, so an empty value passes here. Callers that need a name check
  // for emptiness themselves.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::map<std::string, std::string> cookiesOf(std::string_view header) {
  std::map<std::string, std::string> cookies;
  // Only accepted cookies count toward kMaxCookies; rejected pairs are skipped until the header
  // runs out. A repeated name keeps its first value, because emplace does not overwrite. Example:
  // `a=1; b="x"; bad; a=2` gives {a: "1", b: "x"}.
  while (!header.empty() && cookies.size() < kMaxCookies) {
    std::size_t end = header.find(';');
    std::string_view pair = trimmedBlanks(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = trimmedBlanks(pair.substr(0, equals)), value = trimmedBlanks(pair.substr(equals + 1));
    // One pair of surrounding quotes is removed; `""` becomes an empty value, which is accepted.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (name.empty() || name.size() > 64 || value.size() > kMaxCookieValue || !isCookieText(name) ||
        !isCookieText(value))
      continue;
    cookies.emplace(std::string(name), std::string(value));
  }
  return cookies;
}

// Throws on an empty or invalid name or an invalid value. A negative max age is clamped to 0.
// Cookies are queued as full Set-Cookie values until takeCookies is called.
void Session::setCookie(const std::string& name, const std::string& value, long long maxAgeSeconds, bool secure) {
  if (name.empty() || !isCookieText(name) || !isCookieText(value))
    throw std::invalid_argument("a cookie's name and value are letters, digits and -_.");
  cookies_.push_back(name + "=" + value + "; Path=/; Max-Age=" + std::to_string(std::max(0LL, maxAgeSeconds)) +
                     "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : ""));
}

// Hands over the queued cookies and leaves the list empty, so each cookie is sent once.
std::vector<std::string> Session::takeCookies() { return std::exchange(cookies_, {}); }

Session::Session(std::string id, SessionOrigin origin)
    : id_(std::move(id)), origin_(std::move(origin)), lastActivity_(Clock::now()) {}

Session::~Session() { end(); }

Session& Session::current() {
  if (!currentSession) throw std::logic_error("No browser session is being served on this thread");
  return *currentSession;
}

Session* Session::currentOrNull() { return currentSession; }

// Saves the previous current session so that scopes can nest; the destructor puts it back.
SessionScope::SessionScope(Session& session) : previous_(currentSession) {
  currentSession = &session;
}

SessionScope::~SessionScope() { currentSession = previous_; }

// ---- output -----------------------------------------------------------------------------------

void Session::addChange(Json change) {
  // Several settings of one control within a response travel as one change, as long as
  // nothing but settings came after the earlier one.
  if (change["op"] == "set") {
    // Walks back from the newest change while the changes are unwritten "set" changes. Example:
    // set a{x:1}, set b{..}, set a{y:2} merges into the first change for a. A script or a
    // prewritten change in between stops the walk.
    for (auto it = changes_.rbegin(); it != changes_.rend() && it->written.empty() && it->value["op"] == "set"; ++it) {
      if (it->value["id"] == change["id"]) {
        // Keys already present take the newer value.
        it->value["props"].update(change["props"]);
        return;
      }
    }
  }
  changes_.push_back({std::move(change), {}});
}

void Session::insertChange(std::size_t position, Json change) {
  // Positions past the end append.
  position = std::min(position, changes_.size());
  changes_.insert(changes_.begin() + static_cast<std::ptrdiff_t>(position), Change{std::move(change), {}});
}

void Session::insertWrittenChange(std::size_t position, std::string written) {
  position = std::min(position, changes_.size());
  // A prewritten change holds its JSON text as is; its value stays empty.
  changes_.insert(changes_.begin() + static_cast<std::ptrdiff_t>(position), Change{Json(), std::move(written)});
}

void Session::addScript(const std::string& code) { addChange({{"op", "script"}, {"code", code}}); }
void Session::showMessage(const std::string& text) { addChange({{"op", "message"}, {"text", text}}); }
void Session::showError(const std::string& text) { addChange({{"op", "error"}, {"text", text}}); }
void Session::setAddress(const std::string& path, const std::string& title) {
  Json change = {{"op", "address"}, {"path", path}};
  if (!title.empty()) change["title"] = title;
  addChange(std::move(change));
}

Json Session::takeChanges() {
  Json out = Json::array();
  for (Change& change : changes_)
    out.push_back(change.written.empty() ? std::move(change.value) : Json::parse(change.written));
  changes_.clear();
  return out;
}

std::string Session::takeChangesText() {
  std::string text = "[";
  JsonWriter out(text);
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    if (i) text.push_back(',');
    if (changes_[i].written.empty()) out.value(changes_[i].value);
    else text.append(changes_[i].written);
  }
  text.push_back(']');
  changes_.clear();
  return text;
}

// ---- windows ----------------------------------------------------------------------------------

void Session::formShown(TWebForm* form) {
  // The main form is never put on the stack; topForm falls back to it.
  if (form == main_) return;
  // Removing the form before pushing keeps each form on the stack once and moves it to the top.
  stack_.erase(std::remove(stack_.begin(), stack_.end(), form), stack_.end());
  stack_.push_back(form);
  // A window closed earlier in this request and shown again stays alive.
  for (auto it = closed_.begin(); it != closed_.end(); ++it) {
    if (it->get() == form) {
      reopened_.push_back(std::move(*it));
      closed_.erase(it);
      break;
    }
  }
}

void Session::formClosed(TWebForm* form) {
  stack_.erase(std::remove(stack_.begin(), stack_.end(), form), stack_.end());
}

void Session::discardForm(TWebForm* form) {
  // A form still showing is kept. Otherwise ownership moves from forms_ or reopened_ into closed_,
  // where it lives until collectGarbage.
  if (form->showing()) return;
  for (auto it = forms_.begin(); it != forms_.end(); ++it) {
    if (it->second.get() == form) {
      closed_.push_back(std::move(it->second));
      forms_.erase(it);
      return;
    }
  }
  for (auto it = reopened_.begin(); it != reopened_.end(); ++it) {
    if (it->get() == form) {
      closed_.push_back(std::move(*it));
      reopened_.erase(it);
      return;
    }
  }
}

// Returns main_ when no window is open, which may be null.
TWebForm* Session::topForm() const { return stack_.empty() ? main_ : stack_.back(); }

TWebForm* Session::formByName(const std::string& name) const {
  // Searches from the top, so the most recently shown form with that name wins over the main form.
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if ((*it)->Name() == name) return *it;
  if (main_ && main_->Name() == name) return main_;
  return nullptr;
}

TControl* Session::controlById(const std::string& id) const {
  // An id has the form "Form.Control". "Main" gives the form itself, while "Main." or "Main.Main"
  // gives null.
  auto dot = id.find('.');
  TWebForm* form = formByName(id.substr(0, dot));
  if (!form || dot == std::string::npos) return form;
  std::string name = id.substr(dot + 1);
  if (name.empty() || name == form->Name()) return nullptr;
  return form->find(name);
}

void Session::collectGarbage() { closed_.clear(); }

void Session::syncControls() {
  if (main_ && main_->rendered()) main_->syncTree();
  // Loops over a copy, so forms shown or closed while syncing do not disturb the loop.
  std::vector<TWebForm*> open = stack_;
  for (TWebForm* form : open)
    if (form->rendered()) form->syncTree();
}

void Session::requestEnded() {
  if (!module_) return;
  // Errors from the module's hook are swallowed, so the end of a request always completes.
  try {
    module_->requestEnded();
  } catch (...) {
  }
}

void Session::end() {
  // Runs once; the destructor calls it again without effect.
  if (ended_) return;
  ended_ = true;
  // Lets Session::current() work while forms and the module are destroyed.
  SessionScope scope(*this);
  // Pages first: their controls may refer to the module's queries.
  stack_.clear();
  main_ = nullptr;
  closed_.clear();
  reopened_.clear();
  forms_.clear();
  module_.reset();
  changes_.clear();
}

bool Session::firstRefusal(const std::string& key) {
  // A browser that keeps inventing controls gets its first refusals logged, not a log line
  // and a remembered key for every one of them.
  if (refusals_.size() >= kRemembersRefusals) return false;
  // Returns true only the first time a key is seen. Once kRemembersRefusals keys are remembered,
  // it returns false for every key.
  return refusals_.insert(key).second;
}

}  // namespace web
