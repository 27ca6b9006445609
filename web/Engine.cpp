/*
 * Runs the event and upload requests of the browser protocol against live sessions, and keeps the
 * engine's table of sessions along with the per-address and overall counts that limit them. A
 * request is parsed and its session looked up under the engine mutex, then run under that
 * session's own mutex, with the session made current by SessionScope and its end reported by
 * RequestEnd. Before anything runs, answerWithoutRunning turns away ended sessions, replays the
 * remembered answer for a repeated seq, and answers an older seq with no changes. Values are
 * applied before the event, and finishRequest syncs controls and collects garbage before the
 * changes are taken as text and remembered under the request's seq. Ending sessions takes them out
 * of the table under the engine mutex, then ends each one afterwards under its own lock.
 */
#include "web/Engine.h"

#include "web/ClientAddress.h"
#include "web/EngineParts.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "web/HttpText.h"
#include "web/JsonInput.h"
#include "web/Log.h"

namespace web {

namespace {

// The error_code overload keeps a missing file or a failed removal from throwing, which matters
// because this runs from a destructor; an empty path is skipped.
void removeFile(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove(path, ec);
}

}  // namespace

// The limits start from the module's settings, but they are public fields, so the caller may
// change them afterwards; 0 turns a limit off.
Engine::Engine(TWebServerModule& module)
    : sessionsPerClient(module.SessionsPerClient), sessionsInAll(module.MaxSessions), module_(module) {}

// Every session still live is ended here, and its client's count is given back.
Engine::~Engine() { endAllSessions(); }

// The module's invalid-session template is wrapped as {"invalid": page}, which the runtime reads
// instead of changes.
std::string Engine::invalidResponse() const {
  return dump({{"invalid", module_.pageFromTemplate(module_.ServerMessages.invalidSessionTemplate,
                                                     module_.ServerMessages.invalidSessionMessage,
                                                     "/")}});
}

// Counts the session before start builds it, so starts still under way count against the limits
// too; Reservation in the start code gives the count back if the session is never registered.
void Engine::reserveSessionFor(const std::string& clientAddress) {
  std::lock_guard lock(mutex_);
  // Every address within its share is still refused once all together hold as many as the
  // server keeps: each session costs memory, which many addresses could otherwise fill.
  if (sessionsInAll && reservedInAll_ >= sessionsInAll)
    throw Refused(429, "The site has as many visitors as it can serve just now.", 60);
  const std::string key = limitKeyOf(clientAddress);
  // operator[] creates a zero count for an address seen for the first time; with sessionsPerClient
  // 2, a third start from the same key finds held at 2 and is refused, leaving the count at 2.
  std::size_t& held = sessionsByClient_[key];
  if (sessionsPerClient && held >= sessionsPerClient) {
    if (held == 0) sessionsByClient_.erase(key);
    throw Refused(429, "Too many sessions from your address. Close some windows of this site.", 60);
  }
  ++held;
  ++reservedInAll_;
}

void Engine::releaseSessionOf(const std::string& clientAddress) {
  // An address with no count leaves everything unchanged; a count that drops to zero is erased, so
  // the map only holds clients that still have sessions or starts.
  auto it = sessionsByClient_.find(limitKeyOf(clientAddress));
  if (it == sessionsByClient_.end()) return;
  --reservedInAll_;
  if (--it->second == 0) sessionsByClient_.erase(it);
}

std::size_t Engine::sessionsFrom(const std::string& clientAddress) const {
  std::lock_guard lock(mutex_);
  // Looks up by limitKeyOf, so two addresses that map to one key report the same number.
  auto it = sessionsByClient_.find(limitKeyOf(clientAddress));
  return it == sessionsByClient_.end() ? 0 : it->second;
}

// An exception from syncing is shown in the session rather than thrown, so the request still
// answers with changes; garbage is collected either way, after the sync.
void Engine::finishRequest(Session& session) {
  try {
    session.syncControls();
  } catch (...) {
    session.showError(errorText(std::current_exception()));
  }
  session.collectGarbage();
}

// Only objects with a string id no longer than kMaxControlIdLength and some value reach a control;
// any other item, or an id with no control, is skipped without stopping the rest.
void Engine::applyValues(Session& session, const Json& values) {
  if (!values.is_array()) return;
  for (const Json& item : values) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    auto value = item.find("value");
    if (id == item.end() || !id->is_string() || value == item.end()) continue;
    if (id->get_ref<const std::string&>().size() > kMaxControlIdLength) continue;
    if (TControl* control = session.controlById(*id)) {
      try {
        control->applyValue(*value);
      } catch (...) {
        // A value the control cannot take is left out; the browser will send it again.
      }
    }
  }
}

void Engine::refusal(Session& session, const std::string& controlId,
                     const std::string& eventName, const char* reason) {
  // firstRefusal is keyed on the id and name joined by a newline, so each distinct refusal is
  // logged once per session; only the first 8 characters of the session id go into the log.
  std::string id = forLog(controlId), name = forLog(eventName, kMaxEventNameLength);
  if (session.firstRefusal(id + "\n" + name))
    logLine("refused event \"" + name + "\" on \"" + id + "\" (" + reason + ") in session " +
            session.id().substr(0, 8) + "...");
}

// Walks from the control up through its parents: a disabled ancestor refuses, and so does a hidden
// one, except the control itself when invisibleAllowed is set (as uploads set it). A control on a
// form other than the top one is refused, e.g. a button on the main page while a modal window is
// open.
const char* Engine::checkEvent(Session& session, TControl* control, bool invisibleAllowed) const {
  if (!control) return "no such control";
  for (const TControl* c = control; c; c = c->parent()) {
    if (!c->Enabled()) return "disabled";
    if (!c->Visible() && !(invisibleAllowed && c == control)) return "hidden";
  }
  if (control->form() != session.topForm()) return "covered by a window";
  return nullptr;
}

bool Engine::asksToRefresh(const Json& request) {
  auto event = request.find("event");
  if (event == request.end() || !event->is_object()) return false;
  auto name = event->find("name");
  return name != event->end() && name->is_string() && *name == "refresh";
}

// The answer to a request that must not run: one for an ended session, a retry of the
// last request (answered again from memory) or an older one. Nothing when it may run.
std::optional<Answer> Engine::answerWithoutRunning(Session& session, long long seq) {
  // An ended session is answered before touch, so its activity time is not renewed; a retry or an
  // older seq does renew it.
  if (session.ended()) return Answer{200, invalidResponse()};
  session.touch(now());
  if (seq == session.lastSeq) return Answer{session.lastStatus, session.lastResponse};
  // An older seq gets empty changes carrying its own seq, so nothing runs twice.
  if (seq < session.lastSeq) return Answer{200, dump({{"seq", seq}, {"changes", Json::array()}})};
  return std::nullopt;
}

// Only the body is returned; cookies the site set are dropped.
std::string Engine::event(const std::string& body) { return runEventRequest(parseOutsideJson(body)).body; }

Answer Engine::eventAnswer(const std::string& body) { return runEventRequest(parseOutsideJson(body)); }

Answer Engine::event(const std::string& body, const std::string& addressedSessionId) {
  Json request = parseOutsideJson(body);
  auto idIt = request.is_object() ? request.find("session") : request.end();
  // Anything other than an exact match with the addressed id, including a missing or non-string
  // session, answers 400 without looking the session up.
  if (!request.is_object() || idIt == request.end() || !idIt->is_string() || *idIt != addressedSessionId)
    return {400, invalidResponse()};
  return runEventRequest(request);
}

Answer Engine::runEventRequest(const Json& request) {
  // A body that is not an object, or one whose session is not a string or whose seq is not an
  // integer, gets the invalid page with status 200.
  if (!request.is_object()) return {200, invalidResponse()};
  auto idIt = request.find("session");
  auto seqIt = request.find("seq");
  if (idIt == request.end() || !idIt->is_string() || seqIt == request.end() ||
      !seqIt->is_number_integer())
    return {200, invalidResponse()};
  long long seq = seqIt->get<long long>();

  // The shared_ptr keeps the session alive while this request uses it, even if it is taken out of
  // the table meanwhile.
  auto session = find(*idIt);
  // A refresh comes from the page's live stream, not from the reader: a page whose session
  // has ended stays as it is until the reader acts, instead of turning into the invalid page.
  if ((!session || session->ended()) && asksToRefresh(request))
    return {200, dump({{"seq", seq}, {"changes", Json::array()}})};
  if (!session) return {200, invalidResponse()};
  std::lock_guard lock(session->mutex());
  // A replay is sent with status 200 and only the remembered body.
  if (auto answer = answerWithoutRunning(*session, seq)) return {200, answer->body};

  // RequestEnd is declared after the scope, so it is destroyed first: requestEnded runs while the
  // session is still current and still locked.
  SessionScope scope(*session);
  RequestEnd requestEnd{*session};
  // Values go in before the event, so the handler sees what the browser showed when the event was
  // raised.
  if (auto values = request.find("values"); values != request.end()) applyValues(*session, *values);

  auto eventIt = request.find("event");
  if (eventIt != request.end() && eventIt->is_object()) runEvent(*session, *eventIt);

  finishRequest(*session);
  std::string response = changesAnswer(seq, session->takeChangesText());
  // Remembered so that a retry of this seq gets the same text without running again.
  session->lastSeq = seq;
  session->lastStatus = 200;
  session->lastResponse = response;
  // Cookies go only with a fresh run; a replayed answer carries none.
  return {200, response, session->takeCookies()};
}

void Engine::runEvent(Session& session, const Json& event) {
  // The browser sends texts and an object; anything else is no event of its.
  auto text = [&](const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string name = text("name");
  std::string id = text("id");
  // An activity event only renews the session's time, which answerWithoutRunning has already done.
  if (name == "activity") return;
  if (name.empty() || name.size() > kMaxEventNameLength || id.size() > kMaxControlIdLength) {
    // Only an event that has a name key is logged; e.g. {"name": 5} is logged as malformed with an
    // empty name, while an event with no name at all is dropped silently.
    if (event.contains("name")) refusal(session, id, name, "malformed event");
    return;
  }
  auto paramsIt = event.find("params");
  // A missing or non-object params becomes an empty object, so handlers always receive an object.
  Json params = paramsIt != event.end() && paramsIt->is_object() ? *paramsIt : Json::object();

  TControl* control = session.controlById(id);
  const char* reason = checkEvent(session, control, false);
  // The page follows the browser's size and the site's content even while a window covers it.
  if (reason && control && control == session.mainForm() && (name == "screenresize" || name == "refresh") &&
      control->Visible() && control->Enabled())
    reason = nullptr;
  if (reason) {
    refusal(session, id, name, reason);
    return;
  }
  try {
    // Whether dispatch handled the event is not used; an exception is shown in the session instead
    // of failing the request.
    control->dispatch(name, params);
  } catch (...) {
    session.showError(errorText(std::current_exception()));
  }
}

Answer Engine::upload(const std::string& sessionId, long long seq, const std::string& controlId,
                      const std::string& clientName, const std::string& tempPath) {
  // Holds a reference to the caller's path, and its destructor removes the file on every way out,
  // including after complete returns, so the uploader must be done with the path by then.
  struct RemoveAfter {
    const std::string& path;
    ~RemoveAfter() { removeFile(path); }
  } removeAfter{tempPath};

  auto session = find(sessionId);
  if (!session) return {200, invalidResponse()};
  std::lock_guard lock(session->mutex());
  // Unlike an event request, this returns the remembered status as well, so a retried refused
  // upload gets its 400 again.
  if (auto answer = answerWithoutRunning(*session, seq)) return *answer;

  SessionScope scope(*session);
  RequestEnd requestEnd{*session};
  TControl* control = session->controlById(controlId);
  auto* uploader = dynamic_cast<TWebFileUpload*>(control);
  // invisibleAllowed is true, so the upload control itself may be hidden, though its ancestors may
  // not.
  const char* reason = uploader ? checkEvent(*session, control, true) : "not an upload control";
  Answer answer;
  if (reason) {
    // A refusal is remembered under this seq like any other answer.
    answer = uploadRefused(*session, controlId, reason);
  } else {
    try {
      uploader->complete(tempPath, clientName);
    } catch (...) {
      session->showError(errorText(std::current_exception()));
    }
    finishRequest(*session);
    answer.body = changesAnswer(seq, session->takeChangesText());
  }
  session->lastSeq = seq;
  session->lastStatus = answer.status;
  session->lastResponse = answer.body;
  return answer;
}

// Runs the same checks as upload, but runs no site code, reports no request end, and stores
// nothing, so the server can turn the upload away before storing its body.
std::optional<Answer> Engine::admitUpload(const std::string& sessionId, long long seq,
                                          const std::string& controlId) {
  auto session = find(sessionId);
  if (!session) return Answer{200, invalidResponse()};
  std::lock_guard lock(session->mutex());
  if (auto answer = answerWithoutRunning(*session, seq)) return answer;
  SessionScope scope(*session);
  TControl* control = session->controlById(controlId);
  const char* reason = dynamic_cast<TWebFileUpload*>(control) ? checkEvent(*session, control, true)
                                                               : "not an upload control";
  if (!reason) return std::nullopt;
  return uploadRefused(*session, controlId, reason);
}

Answer Engine::uploadRefused(Session& session, const std::string& controlId, const char* reason) {
  refusal(session, controlId, "upload", reason);
  // Status 400 with {"uploadError": ...} in place of changes.
  return {400, dump({{"uploadError", std::string("Upload refused: ") + reason}})};
}

std::size_t Engine::endIdleSessions(Clock::time_point at) {
  std::vector<std::shared_ptr<Session>> idle;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      Session& s = *it->second;
      // A session busy with a request is not idle.
      std::unique_lock sessionLock(s.mutex(), std::try_to_lock);
      // Strictly longer than SessionTimeout: a session idle for exactly the time-out survives this
      // round.
      if (sessionLock.owns_lock() && at - s.lastActivity() > module_.SessionTimeout) {
        releaseSessionOf(s.origin().remoteAddress);
        idle.push_back(it->second);
        // The session leaves the table and gives back its count under the engine mutex, so new
        // requests stop finding it before it is ended.
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : idle) {
    // Ended outside the engine mutex; a request that found the session before it was removed
    // finishes first, because the lock waits for it.
    std::lock_guard sessionLock(s->mutex());
    s->end();
  }
  return idle.size();
}

void Engine::endAllSessions() {
  std::unordered_map<std::string, std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the table at once; a session registered after this is not ended by this
    // call.
    all.swap(sessions_);
    for (auto& [id, s] : all) releaseSessionOf(s->origin().remoteAddress);
  }
  for (auto& [id, s] : all) {
    std::lock_guard sessionLock(s->mutex());
    s->end();
  }
}

std::size_t Engine::sessionCount() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// Returns a shared owner, or nullptr for an unknown id.
std::shared_ptr<Session> Engine::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

}  // namespace web
