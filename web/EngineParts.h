#pragma once
// What the engine's files share: answers written as JSON text, a handler's error as text,
// and the end of a request told to the session's module. Only web/Engine*.cpp include this.

#include <exception>
#include <string>

#include "web/Session.h"

namespace web {

inline std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

inline std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Tells the session's module that its request is over, however the request ends.
struct RequestEnd {
  Session& session;
  ~RequestEnd() { session.requestEnded(); }
};

}  // namespace web
