/*
 * Gives each test process one start folder copied from the source tree, and each test a server
 * module and engine that use that folder and the test's own database. The constructor makes the
 * folder current, points the environment at the test database and turns off opening a browser
 * before creating the server module. start stores the session id and resets the sequence number
 * that event and upload then raise by one for each request. The response readers scan the
 * "changes" array for entries by op.
 */
#include "tests/site/SiteFixture.h"

#include <fstream>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One start folder per test process, laid out as the build lays out build/.
fs::path makeStartFolder() {
  // The process id keeps concurrent test processes apart. remove_all clears what an earlier run
  // with the same id left behind.
  fs::path folder = fs::temp_directory_path() / ("quorvel-site-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "files");
  fs::create_directories(folder / "images");
  fs::create_directories(folder / "temp");
  fs::path source = TestDatabase::sourceDir();
  // Only regular files are copied from files/, while every entry of files/images goes into
  // images/.
  for (const auto& entry : fs::directory_iterator(source / "files"))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), folder / "files" / entry.path().filename());
  for (const auto& entry : fs::directory_iterator(source / "files" / "images"))
    fs::copy_file(entry.path(), folder / "images" / entry.path().filename());
  return folder;
}

}  // namespace

fs::path SiteTest::startFolder() {
  // Built on the first call only, as a function-local static, and removed at process exit. The
  // error code keeps a failed removal from throwing during exit.
  struct Folder {
    fs::path path = makeStartFolder();
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static Folder folder;
  return folder.path;
}

SiteTest::SiteTest() {
  fs::current_path(startFolder());
  db.setEnvironment();
  setenv("QUORVEL_OPEN_BROWSER", "0", 1);
  server = std::make_unique<TServerModule>();
  // Given with a trailing slash.
  server->StartPath = startFolder().string() + "/";
  // The sessions stand for the desktop demo's browser on the server's own machine.
  server->localEditing = true;
  engine = std::make_unique<web::Engine>(*server);
}

// Sessions end while the server module and database still exist, before the members are destroyed.
SiteTest::~SiteTest() { engine->endAllSessions(); }

SiteTest::Json SiteTest::start(int width, int height, const std::string& address, bool forwarded) {
  web::SessionOrigin origin{address, forwarded};
  Json response = Json::parse(engine->start(Json{{"width", width}, {"height", height}}.dump(), origin));
  // A failed start leaves sessionId empty. seq starts again for the new session.
  sessionId = response.value("session", "");
  seq = 0;
  return response;
}

SiteTest::Json SiteTest::event(const std::string& id, const std::string& name, Json params, Json values) {
  // Pre-increment: the first event of a session carries seq 1.
  Json request = {{"session", sessionId}, {"seq", ++seq}, {"values", std::move(values)},
                  {"event", {{"id", id}, {"name", name}, {"params", std::move(params)}}}};
  return Json::parse(engine->event(request.dump()));
}

SiteTest::Json SiteTest::upload(const std::string& control, const std::string& clientName,
                                const std::string& sourceFile) {
  // Named after the sequence number the upload is about to carry. overwrite_existing covers names
  // that repeat across sessions.
  fs::path temp = startFolder() / "temp" / ("upload-" + std::to_string(seq + 1));
  fs::copy_file(sourceFile, temp, fs::copy_options::overwrite_existing);
  return Json::parse(engine->upload(sessionId, ++seq, control, clientName, temp.string()).body);
}

std::vector<std::string> SiteTest::texts(const Json& response, const std::string& op) {
  std::vector<std::string> found;
  // A response without "changes" gives an empty result.
  for (const Json& change : response.value("changes", Json::array()))
    if (change.value("op", "") == op) found.push_back(change.value("text", ""));
  return found;
}

std::vector<std::string> SiteTest::scripts(const Json& response) {
  std::vector<std::string> found;
  for (const Json& change : response.value("changes", Json::array()))
    if (change.value("op", "") == "script") found.push_back(change.value("code", ""));
  return found;
}

bool SiteTest::opensForm(const Json& response, const std::string& form) {
  for (const Json& change : response.value("changes", Json::array()))
    if (change.value("op", "") == "form" && change["form"].value("id", "") == form) return true;
  return false;
}

bool SiteTest::closesForm(const Json& response, const std::string& form) {
  for (const Json& change : response.value("changes", Json::array()))
    if (change.value("op", "") == "close" && change.value("id", "") == form) return true;
  return false;
}

SiteTest::Json SiteTest::propsSet(const Json& response, const std::string& id) {
  Json props = Json::object();
  for (const Json& change : response.value("changes", Json::array()))
    if (change.value("op", "") == "set" && change.value("id", "") == id) props.update(change["props"]);
  return props;
}
