// Starting the main page: a session's start; the start of a reader who holds no session,
// which is the same for every reader at one size and path while the content stays the same,
// so the server keeps it; and the session made on such a reader's first event, which
// starts where that reader's page started, so that the event finds what the reader sees.

#include "web/Engine.h"

#include <cstdio>

#include "web/EngineParts.h"
#include "web/JsonInput.h"

namespace web {

namespace {

struct StartRequest {
  int width = 1024;
  int height = 768;
  std::string path = "/";
};

StartRequest startRequestOf(const Json& request) {
  StartRequest start;
  if (!request.is_object()) return start;
  if (auto w = request.find("width"); w != request.end()) start.width = browserDimension(*w).value_or(start.width);
  if (auto h = request.find("height"); h != request.end()) start.height = browserDimension(*h).value_or(start.height);
  if (auto p = request.find("path"); p != request.end()) start.path = pagePathOf(*p).value_or(start.path);
  return start;
}

// The tag of the changes a reader's page was drawn from, as the browser sends it back; any
// other text is no tag.
std::optional<std::string> drawnTagOf(const Json& request) {
  if (!request.is_object()) return std::nullopt;
  auto drawn = request.find("drawn");
  if (drawn == request.end() || !drawn->is_string() || drawn->get_ref<const std::string&>().size() > 64)
    return std::nullopt;
  return drawn->get<std::string>();
}

}  // namespace

std::string startTag(std::string_view changes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : changes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%016llx-%zx", static_cast<unsigned long long>(hash), changes.size());
  return text;
}

std::optional<std::string> Engine::runStart(Session& session, int width, int height, const std::string& path) {
  session.uploadLimit = module_.UploadLimit;
  session.pagePath = path;
  session.touch(now());
  TWebForm* page = nullptr;
  try {
    session.setModule(module_.createMainModule(session));
    page = module_.mainForm(session);
    if (!page) throw std::runtime_error("No main page registered");
  } catch (...) {
    std::string message = errorText(std::current_exception());
    session.end();
    return dump({{"exception", module_.pageFromTemplate(module_.ServerMessages.exceptionTemplate, message, "/")}});
  }
  session.setMainForm(page);
  try {
    page->showAsMainPage(width, height);
  } catch (...) {
    session.showError(errorText(std::current_exception()));
  }
  if (session.module().suppressContextMenu) session.addChange({{"op", "contextmenu"}, {"suppress", true}});
  finishRequest(session);
  return std::nullopt;
}

Engine::ReaderStart Engine::readerStart(int width, int height, const std::string& path) {
  // Nobody in particular: no address, no cookies, not the server's own machine.
  Session session("reader", SessionOrigin{std::string(), true, {}});
  std::lock_guard lock(session.mutex());
  SessionScope scope(session);
  RequestEnd requestEnd{session};
  StartRequest start;
  start.width = browserDimension(Json(width)).value_or(start.width);
  start.height = browserDimension(Json(height)).value_or(start.height);
  start.path = pagePathOf(Json(path)).value_or(start.path);
  if (auto failed = runStart(session, start.width, start.height, start.path)) return {*failed, false};
  const std::string changes = session.takeChangesText();
  return {"{\"seq\":0,\"changes\":" + changes + ",\"drawn\":\"" + startTag(changes) + "\"}", true};
}

std::string Engine::start(const std::string& body, const SessionOrigin& origin) {
  return startAnswer(body, origin).body;
}

Answer Engine::startAnswer(const std::string& body, const SessionOrigin& origin) {
  const Json request = parseOutsideJson(body);
  const StartRequest start = startRequestOf(request);

  reserveSessionFor(origin.remoteAddress);
  // Given back unless the session is registered below.
  struct Reservation {
    Engine& engine;
    const std::string& client;
    bool kept = false;
    ~Reservation() {
      if (kept) return;
      std::lock_guard lock(engine.mutex_);
      engine.releaseSessionOf(client);
    }
  } reservation{*this, origin.remoteAddress};

  auto session = std::make_shared<Session>(newSessionId(module_.Route), origin);
  std::lock_guard lock(session->mutex());
  SessionScope scope(*session);
  RequestEnd requestEnd{*session};
  if (auto failed = runStart(*session, start.width, start.height, start.path)) return {200, *failed};
  std::string changes = session->takeChangesText();

  // The browser counts its requests from 1, so the start is never asked again: a request
  // that names seq 0 gets what an older one gets, and the session keeps no copy of the page.
  long long seq = 0;
  std::string remembered = changesAnswer(0, "[]");
  if (auto drawn = drawnTagOf(request)) {
    // A reader's first event, from a page drawn without a session. The page this session
    // starts with is the one the browser shows unless the content moved since (or this
    // browser is somebody the site shows more to): then it goes first, and the event runs on it.
    if (startTag(changes) == *drawn) changes = "[]";
    seq = 1;
    if (auto values = request.find("values"); values != request.end()) applyValues(*session, *values);
    if (auto event = request.find("event"); event != request.end() && event->is_object()) runEvent(*session, *event);
    finishRequest(*session);
    changes = joinedArrays(changes, session->takeChangesText());
    remembered = changesAnswer(seq, changes);
  }
  std::string response = changesAnswer(seq, changes, &session->id());
  session->lastSeq = seq;
  session->lastStatus = 200;
  session->lastResponse = std::move(remembered);
  {
    std::lock_guard engineLock(mutex_);
    sessions_[session->id()] = session;
    reservation.kept = true;
  }
  return {200, response, session->takeCookies()};
}

}  // namespace web
