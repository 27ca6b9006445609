#pragma once
// Drives the real site in memory: a start folder of its own (page scripts and pictures),
// a content database of its own, and sessions reached through the same entry points
// that the HTTP server uses.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/ServerModule.h"
#include "tests/support/TestDatabase.h"
#include "web/Engine.h"

class SiteTest : public ::testing::Test {
protected:
  using Json = web::Json;

  SiteTest();
  ~SiteTest() override;

  // Starts a session as a browser of the given width would, from the given address.
  Json start(int width = 1443, int height = 900, const std::string& address = "127.0.0.1",
             bool forwarded = false);
  // Raises an event in the current session, with values the user changed before it.
  Json event(const std::string& id, const std::string& name, Json params = Json::object(),
             Json values = Json::array());
  Json click(const std::string& id, Json values = Json::array()) {
    return event(id, "click", Json::object(), std::move(values));
  }
  Json upload(const std::string& control, const std::string& clientName,
              const std::string& sourceFile);

  // Runs `fn` inside the current session, as a handler would.
  template <class Fn> void inSession(Fn fn) {
    auto session = engine->find(sessionId);
    ASSERT_TRUE(session) << "no session";
    std::lock_guard lock(session->mutex());
    web::SessionScope scope(*session);
    fn();
  }

  static std::vector<std::string> texts(const Json& response, const std::string& op);
  static std::vector<std::string> messages(const Json& response) { return texts(response, "message"); }
  static std::vector<std::string> errors(const Json& response) { return texts(response, "error"); }
  static std::vector<std::string> scripts(const Json& response);
  static bool opensForm(const Json& response, const std::string& form);
  static bool closesForm(const Json& response, const std::string& form);
  // The properties the response sets on a control, merged in order.
  static Json propsSet(const Json& response, const std::string& id);

  static std::filesystem::path startFolder();

  TestDatabase db;
  std::unique_ptr<TServerModule> server;
  std::unique_ptr<web::Engine> engine;
  std::string sessionId;
  long long seq = 0;
};
