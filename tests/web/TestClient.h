/*
 * A gtest fixture owns a test server module and an engine built on it, and sends the engine JSON
 * as the browser runtime would. start opens a session, keeps its id and resets the sequence
 * number. send numbers each event one above the last and parses the answer, and click goes through
 * send. The static helpers pick changes and control nodes out of those answers.
 */
#pragma once
// Drives the framework's engine as the browser runtime does, with the same JSON.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/web/TestPage.h"
#include "web/Engine.h"

namespace testsite {

class EngineTest : public ::testing::Test {
protected:
  TTestServerModule module;
  // module is declared first, so it is constructed before the engine that is given it.
  std::unique_ptr<web::Engine> engine = std::make_unique<web::Engine>(module);
  std::string sessionId;
  long long seq = 0;

  web::Json start(int width = 1000, int height = 700) {
    web::Json answer = web::Json::parse(
        engine->start(web::Json{{"width", width}, {"height", height}}.dump(), {"127.0.0.1", false}));
    sessionId = answer.value("session", "");
    seq = 0;
    return answer;
  }

  std::string body(const web::Json& event, const web::Json& values, long long n) {
    web::Json request = {{"session", sessionId}, {"seq", n}, {"values", values}};
    // A null event leaves the field out, so a request can carry values alone.
    if (!event.is_null()) request["event"] = event;
    return request.dump();
  }

  web::Json send(const web::Json& event, const web::Json& values = web::Json::array()) {
    return web::Json::parse(engine->event(body(event, values, ++seq)));
  }

  web::Json click(const std::string& id, const web::Json& values = web::Json::array()) {
    return send({{"id", id}, {"name", "click"}, {"params", web::Json::object()}}, values);
  }

  // find's result is dereferenced unchecked, so start must have run first.
  web::Session& session() { return *engine->find(sessionId); }
  TTestPage& page() { return static_cast<TTestPage&>(*session().mainForm()); }

  // The texts of the changes of one kind ("message", "error"), in order.
  static std::vector<std::string> texts(const web::Json& answer, const std::string& op) {
    std::vector<std::string> out;
    for (const auto& change : answer["changes"])
      if (change["op"] == op) out.push_back(change["text"]);
    return out;
  }

  static std::vector<std::string> ops(const web::Json& answer) {
    std::vector<std::string> out;
    for (const auto& change : answer["changes"]) out.push_back(change["op"]);
    return out;
  }

  // The node of a control in a control tree, or null.
  static web::Json node(const web::Json& tree, const std::string& id) {
    if (tree["id"] == id) return tree;
    if (!tree.contains("children")) return nullptr;
    for (const auto& child : tree["children"]) {
      web::Json found = node(child, id);
      if (!found.is_null()) return found;
    }
    return nullptr;
  }
};

}  // namespace testsite
