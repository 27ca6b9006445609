#pragma once
// The browser protocol without HTTP: what /api/start, /api/event and /api/upload do.
// The HTTP server calls it; tests call it directly with the same JSON.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "web/ServerModule.h"
#include "web/Session.h"

namespace web {

class Engine {
public:
  using Clock = Session::Clock;
  explicit Engine(TWebServerModule& module);
  ~Engine();

  // Each returns the JSON text of the response.
  std::string start(const std::string& body, const SessionOrigin& origin);
  std::string event(const std::string& body);
  std::string upload(const std::string& sessionId, long long seq, const std::string& control,
                     const std::string& clientName, const std::string& tempPath);

  // Ends sessions idle for longer than the time-out; returns how many ended.
  std::size_t endIdleSessions(Clock::time_point now);
  void endAllSessions();
  std::size_t sessionCount() const;
  // Tests drive the clock through this.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  TWebServerModule& serverModule() { return module_; }
  std::shared_ptr<Session> find(const std::string& id) const;

private:
  std::string invalidResponse() const;
  std::optional<std::string> answerWithoutRunning(Session& session, long long seq);
  void applyValues(Session& session, const Json& values);
  void runEvent(Session& session, const Json& event);
  // Why the browser may not raise an event on the control now, or nullptr when it may.
  const char* checkEvent(Session& session, TControl* control, bool invisibleAllowed) const;
  void refusal(Session& session, const std::string& controlId, const std::string& eventName,
               const char* reason);
  void finishRequest(Session& session);

  TWebServerModule& module_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace web
