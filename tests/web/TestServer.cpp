// quorvel_testserver: serves the framework's test site (TestPage.cpp) for the browser tests.
// QUORVEL_HTTP_PORT picks the port (0 or unset: a free one, printed as "listening on N");
// QUORVEL_SESSION_TIMEOUT_MS shortens the session time-out; QUORVEL_UPLOAD_LIMIT limits
// uploads (bytes); the grid shows two rows held in memory.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/web/TestPage.h"
#include "web/Engine.h"
#include "web/Server.h"

namespace {
long long environmentNumber(const char* name, long long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoll(value) : fallback;
}
}  // namespace

int main() {
  testsite::TTestServerModule module;
  module.Port = static_cast<int>(environmentNumber("QUORVEL_HTTP_PORT", 0));
  module.BindAddress = "127.0.0.1";
  module.SessionTimeout = std::chrono::milliseconds(environmentNumber("QUORVEL_SESSION_TIMEOUT_MS", 600000));
  module.UploadLimit = static_cast<std::size_t>(environmentNumber("QUORVEL_UPLOAD_LIMIT", 256ll << 20));
  module.withRows = true;
  // The framework's browser tests follow one session from its start; a test page is no
  // reader's front page.
  module.StartNeedsSession = [](const std::string&, const web::SessionOrigin&) { return true; };

  std::filesystem::create_directories(module.StartPath + module.FilesFolder);
  std::filesystem::create_directories(module.StartPath + module.TempFolder);
  std::ofstream(module.StartPath + module.FilesFolder + "picture.png", std::ios::binary)
      << testsite::testPicturePng();

  web::Engine engine(module);
  web::Server server(module, engine);
  std::cout << "listening on " << server.port() << std::endl;
  server.run();
  return 0;
}
