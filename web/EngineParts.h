#pragma once
// What the engine's files share: answers written as JSON text, a handler's error as text,
// and the end of a request told to the session's module. Only web/Engine*.cpp include this.

#include <exception>
#include <string>

#include "web/Session.h"

namespace web {

inline std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// {"changes":[...],"seq":N} (and the session's id, for a start) as dumping the value would
// write it, around changes already written as text (Session::takeChangesText).
inline std::string changesAnswer(long long seq, const std::string& changes, const std::string* session = nullptr) {
  std::string text = "{\"changes\":" + changes + ",\"seq\":" + std::to_string(seq);
  if (session) text += ",\"session\":" + dump(Json(*session));
  return text + "}";
}

// Two JSON arrays written as text, as one.
inline std::string joinedArrays(const std::string& first, const std::string& second) {
  if (first == "[]") return second;
  if (second == "[]") return first;
  return first.substr(0, first.size() - 1) + "," + second.substr(1);
}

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
