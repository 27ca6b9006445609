// The event request decoder with a live session of the framework's test site: whatever body
// arrives, the engine answers with JSON and the session goes on. "@SID@" in the input stands
// for the session's id, so that the fuzzer reaches past the session check.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "tests/web/TestPage.h"
#include "web/Engine.h"

namespace {

struct World {
  testsite::TTestServerModule module;
  std::unique_ptr<web::Engine> engine;
  std::string id;

  World() {
    // The refusal log would drown the fuzzer's own output.
    std::cerr.setstate(std::ios::failbit);
    restart();
  }
  void restart() {
    if (engine) engine->endAllSessions();
    engine = std::make_unique<web::Engine>(module);
    web::Json started = web::Json::parse(engine->start(R"({"width":1000,"height":700})", {"127.0.0.1", false}));
    id = started.value("session", "");
    if (id.empty()) std::abort();
  }
};

std::string withSession(std::string body, const std::string& id) {
  for (std::size_t at = body.find("@SID@"); at != std::string::npos; at = body.find("@SID@", at + id.size()))
    body.replace(at, 5, id);
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  // Each input meets a fresh session, so a crash reproduces from its input alone.
  world.restart();
  std::string body = withSession(std::string(reinterpret_cast<const char*>(data), size), world.id);
  std::string answer = world.engine->event(body);
  web::Json parsed = web::Json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) std::abort();
  if (!world.engine->find(world.id)) std::abort();
  // The session still answers a plain request.
  std::string again = world.engine->event(R"({"session":")" + world.id + R"(","seq":9223372036854775807})");
  if (web::Json::parse(again, nullptr, false).is_discarded()) std::abort();
  return 0;
}
