#pragma once
// The browser protocol without HTTP: what /api/start, /api/event and /api/upload do.
// The HTTP server calls it; tests call it directly with the same JSON.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "web/ServerModule.h"
#include "web/Session.h"

namespace web {

// Longest control id and event name the browser may name; nothing the site builds comes near.
inline constexpr std::size_t kMaxControlIdLength = 256;
inline constexpr std::size_t kMaxEventNameLength = 64;

// A request turned away before any site code ran, answered with this HTTP status.
class Refused : public std::runtime_error {
public:
  Refused(int status, const std::string& message, long long retryAfterSeconds = 0)
      : std::runtime_error(message), status(status), retryAfterSeconds(retryAfterSeconds) {}
  int status;
  long long retryAfterSeconds;
};

// An answer with the HTTP status it goes out with: 200, or 400 for an upload refused before it
// reached its control. Its body is the JSON text the runtime reads either way.
struct Answer {
  Answer() = default;
  Answer(int status, std::string body, std::vector<std::string> cookies = {})
      : status(status), body(std::move(body)), cookies(std::move(cookies)) {}
  int status = 200;
  std::string body;
  std::vector<std::string> cookies;  // Set-Cookie values the site asked for
};

// The tag of a start's changes (their JSON text): a reader's page drawn from them sends it back
// with its first event.
std::string startTag(std::string_view changes);

class Engine {
public:
  using Clock = Session::Clock;
  explicit Engine(TWebServerModule& module);
  ~Engine();

  // Each returns the JSON text of the response. start throws Refused (429) when the
  // origin's client (an IPv6 one by its /64) already holds sessionsPerClient live sessions, or
  // all clients together hold sessionsInAll.
  // A body with `drawn` (the tag of the reader's start answer) and an event and values is a
  // reader's first event: the session starts at the body's size and path and runs the event as
  // seq 1, its start's changes left out when they are the ones drawn.
  std::string start(const std::string& body, const SessionOrigin& origin);
  std::string event(const std::string& body);
  // The same with the cookies the site set while it ran, for the HTTP answer's Set-Cookie.
  Answer startAnswer(const std::string& body, const SessionOrigin& origin);
  Answer eventAnswer(const std::string& body);
  // An event whose address names its session as well (for proxies that route by it): when
  // that is not the session the body names, nothing runs and the answer is the
  // invalid-session page with HTTP 400.
  Answer event(const std::string& body, const std::string& addressedSessionId);
  Answer upload(const std::string& sessionId, long long seq, const std::string& control,
                const std::string& clientName, const std::string& tempPath);
  // Before an upload's body is stored: nothing when the session may upload to the control
  // with this seq now, else the answer to give instead (the invalid-session page, the
  // remembered answer of a retry, or an uploadError).
  std::optional<Answer> admitUpload(const std::string& sessionId, long long seq, const std::string& control);

  // The start answer of a reader who holds no session: what a start at this size and path
  // gives anybody (no address, no cookies), without a session id, with `drawn`, the tag of its
  // changes. Nothing is kept; `keep` is false when the site could not make the page (the
  // exception page).
  struct ReaderStart {
    std::string body;
    bool keep = true;
  };
  ReaderStart readerStart(int width, int height, const std::string& path);

  // Ends sessions idle for longer than the time-out; returns how many ended.
  std::size_t endIdleSessions(Clock::time_point now);
  void endAllSessions();
  std::size_t sessionCount() const;
  std::size_t sessionsFrom(const std::string& clientAddress) const;
  // Live sessions one client address may hold, and all together; 0: no limit.
  std::size_t sessionsPerClient = 0;
  std::size_t sessionsInAll = 0;
  // Tests drive the clock through this.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  TWebServerModule& serverModule() { return module_; }
  std::shared_ptr<Session> find(const std::string& id) const;

private:
  std::string invalidResponse() const;
  // Runs the main page's start in `session` (locked, current): nothing when the page was
  // made, else the exception page's answer (the session then ended).
  std::optional<std::string> runStart(Session& session, int width, int height, const std::string& path);
  Answer runEventRequest(const Json& request);
  std::optional<Answer> answerWithoutRunning(Session& session, long long seq);
  // Whether an event request is the page's refresh (sent when its live stream tells of a change).
  static bool asksToRefresh(const Json& request);
  void applyValues(Session& session, const Json& values);
  void runEvent(Session& session, const Json& event);
  // Why the browser may not raise an event on the control now, or nullptr when it may.
  const char* checkEvent(Session& session, TControl* control, bool invisibleAllowed) const;
  void refusal(Session& session, const std::string& controlId, const std::string& eventName,
               const char* reason);
  Answer uploadRefused(Session& session, const std::string& controlId, const char* reason);
  void finishRequest(Session& session);
  void reserveSessionFor(const std::string& clientAddress);
  void releaseSessionOf(const std::string& clientAddress);  // with mutex_ held

  TWebServerModule& module_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
  // Live sessions and starts under way, by client address (limitKeyOf), and in all.
  std::unordered_map<std::string, std::size_t> sessionsByClient_;
  std::size_t reservedInAll_ = 0;
};

}  // namespace web
