// Faults around the server: the database going away and coming back, a full or unusable
// image folder, a full temp folder, and SIGTERM while requests run.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <cstdlib>
#include <thread>

#include <vips/vips8>

#include "editor/CropUnit.h"
#include "editor/EditUnit.h"
#include "editor/NewStoryUnit.h"
#include "data/Query.h"
#include "tests/robust/RobustFixture.h"

namespace fs = std::filesystem;
using namespace robust;
using web::Json;

namespace {

web::Json value(const std::string& id, web::Json v) { return {{"id", id}, {"value", std::move(v)}}; }

// Points the test at another database server for the object's life.
class DatabasePort {
public:
  explicit DatabasePort(unsigned short port) {
    if (const char* previous = std::getenv("QUORVEL_DB_PORT")) previous_ = previous;
    ::setenv("QUORVEL_DB_PORT", std::to_string(port).c_str(), 1);
  }
  ~DatabasePort() { ::setenv("QUORVEL_DB_PORT", previous_.c_str(), 1); }
private:
  std::string previous_ = "3306";
};

// The first column of the first row, over a connection of its own (the fixture's own
// connection chose its database with USE, which a reconnect forgets).
std::string firstValue(const data::ConnectionSettings& settings, const std::string& sql) {
  data::Connection connection(settings);
  data::Query query(connection, "check", {sql});
  query.open();
  return query.recordCount() ? query.value(0, 0).value_or("") : "";
}

}  // namespace

// ---- the database stopped and started under open sessions -------------------------------------

class DatabaseRestart : public ::testing::Test {
protected:
  PrivateDatabaseServer dbServer;
  DatabasePort port{dbServer.port()};
};

// A site test with the content database on the private server.
class RestartedSite : public SiteTest {
public:
  void TestBody() override {}
  // Each of these sites has a content database of its own; a session reads its name from
  // the environment when it starts.
  Json begin() {
    db.setEnvironment();
    return start();
  }
  using SiteTest::click;
  using SiteTest::errors;
  using SiteTest::event;
  using SiteTest::opensForm;
  using SiteTest::closesForm;
  using SiteTest::start;
  using SiteTest::db;
  using SiteTest::engine;
};

TEST_F(DatabaseRestart, TheFailingStatementShowsItsErrorAndTheNextOneReconnects) {
  RestartedSite site;
  RestartedSite other;
  RestartedSite idle;
  RestartedSite newcomer;
  site.begin();
  ASSERT_TRUE(site.opensForm(site.click("MainForm.panLeft"), "EditForm"));
  other.begin();
  ASSERT_TRUE(other.opensForm(other.click("MainForm.panLeft"), "EditForm"));
  idle.begin();
  ASSERT_TRUE(idle.opensForm(idle.click("MainForm.panLeft"), "EditForm"));
  const std::string before = site.db.scalar("select count(*) from story").value_or("?");
  // Delete Story asks first; the answer Delete runs the statement.
  auto deleteStory = [](RestartedSite& s) {
    Json asked = s.click("EditForm.SpeedButton4"), dialog;
    for (const Json& change : asked["changes"])
      if (change["op"] == "confirm") dialog = change["dialog"];
    // Delete first asks the database whose story it is: without it, the click itself fails.
    if (dialog.is_null()) return asked;
    return s.event("EditForm", "confirm", {{"dialog", dialog}, {"choice", 0}});
  };

  dbServer.stop();
  // Each session's next statement fails with the client library's own words; the window stays.
  Json failed = site.click("EditForm.SpeedButton3");
  ASSERT_EQ(site.errors(failed).size(), 1u) << failed.dump();
  EXPECT_NE(site.errors(failed)[0].find("erver"), std::string::npos) << site.errors(failed)[0];
  EXPECT_FALSE(site.opensForm(failed, "NewStoryForm"));
  Json failedToo = deleteStory(other);
  EXPECT_EQ(other.errors(failedToo).size(), 1u) << failedToo.dump();
  // A new visitor meanwhile gets the exception page, and no session.
  std::size_t sessions = site.engine->sessionCount();
  Json refused = newcomer.begin();
  EXPECT_TRUE(refused.contains("exception")) << refused.dump();
  EXPECT_EQ(newcomer.engine->sessionCount(), 0u);

  dbServer.start();
  // The very next statement of each session works again.
  Json reopened = site.click("EditForm.SpeedButton3");
  EXPECT_TRUE(site.errors(reopened).empty()) << reopened.dump();
  EXPECT_TRUE(site.opensForm(reopened, "NewStoryForm")) << reopened.dump();
  Json saved = site.click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "After the restart")});
  EXPECT_TRUE(site.closesForm(saved, "NewStoryForm")) << saved.dump();
  EXPECT_EQ(firstValue(site.db.settings(), "select count(*) from story where title = 'After the restart'"), "1");

  // A session that sent nothing while the server was away does not meet the loss at all.
  Json untouched = idle.click("EditForm.SpeedButton3");
  EXPECT_TRUE(idle.errors(untouched).empty()) << untouched.dump();
  EXPECT_TRUE(idle.opensForm(untouched, "NewStoryForm")) << untouched.dump();

  Json deleted = deleteStory(other);
  EXPECT_TRUE(other.errors(deleted).empty()) << deleted.dump();
  EXPECT_EQ(firstValue(site.db.settings(), "select count(*) from story"), before) << "one saved, one deleted";
  EXPECT_EQ(site.engine->sessionCount(), sessions);
  EXPECT_TRUE(newcomer.begin().contains("session"));
}

// ---- image and temp folders that cannot take the file -----------------------------------------

class FullFolders : public HttpSiteTest {
protected:
  void SetUp() override {
    std::string id = startOverHttp();
    ASSERT_FALSE(id.empty());
    sessionId = id;
    for (const char* control : {"MainForm.panLeft", "EditForm.SpeedButton1", "NewStoryForm.SpeedButton3"})
      ASSERT_TRUE(eventOverHttp(id, {{"id", control}, {"name", "click"}}).is_object());
  }
  Json uploadOverHttp(const std::string& name, const std::string& bytes, int* status = nullptr) {
    std::string target = "/api/upload?session=" + sessionId + "&seq=" + std::to_string(++httpSeq) +
                         "&control=CropForm.imgUpload&name=" + name;
    RawAnswer answer = httpRequest(port(), "POST", target, bytes);
    if (status) *status = answer.status;
    return Json::parse(answer.body, nullptr, false);
  }
  Json cut() {
    return eventOverHttp(sessionId, {{"id", "CropForm.cropFrame"}, {"name", "ajax"},
                                     {"params", {{"event", "cropData"}, {"values", {"x=0", "y=0", "w=400", "h=225", "a=1"}}}}});
  }
  std::string picture(int width, int height) {
    fs::path path = fs::temp_directory_path() / ("quorvel-robust-full-" + std::to_string(::getpid()) + ".jpg");
    writeImage(path, width, height);
    return readFile(path);
  }
  fs::path images() { return startFolder() / "images"; }
};

TEST_F(FullFolders, AnImageFolderThatIsAFileGivesAClearErrorAndNoFile) {
  fs::path aside = startFolder() / "images.away";
  fs::rename(images(), aside);
  writeFile(images(), "a file where the folder should be");
  Json answer = uploadOverHttp("folder.jpg", picture(400, 300));
  fs::remove(images());
  fs::rename(aside, images());
  ASSERT_TRUE(answer.is_object());
  ASSERT_EQ(errors(answer).size(), 1u) << answer.dump();
  EXPECT_NE(errors(answer)[0].find("folder.jpg"), std::string::npos) << errors(answer)[0];
  EXPECT_EQ(errors(answer)[0].find(startFolder().string()), std::string::npos) << "no server folder: " << errors(answer)[0];
  EXPECT_FALSE(fs::exists(images() / "folder.jpg"));
  EXPECT_TRUE(fs::is_empty(startFolder() / "temp"));
  // The window goes on: the next upload lands.
  Json again = uploadOverHttp("folder.jpg", picture(400, 300));
  EXPECT_TRUE(errors(again).empty()) << again.dump();
  EXPECT_TRUE(fs::exists(images() / "folder.jpg"));
}

TEST_F(FullFolders, AFullImageFolderLeavesNoPartialUploadOrFrontImage) {
  // A file system of its own over the image folder; the placeholder comes along.
  std::string placeholder = readFile(images() / "upload.png");
  SmallFileSystem small(images(), 512 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "this process may not mount a small file system";
  writeFile(images() / "upload.png", placeholder);

  std::string big = picture(1600, 1200);
  ASSERT_GT(big.size(), 20000u);
  small.fill(big.size() / 2);
  Json refused = uploadOverHttp("big.jpg", big);
  ASSERT_EQ(errors(refused).size(), 1u) << refused.dump();
  EXPECT_NE(errors(refused)[0].find("No space left on device"), std::string::npos) << errors(refused)[0];
  EXPECT_FALSE(fs::exists(images() / "big.jpg"));
  EXPECT_TRUE(filesEndingWith(images(), ".part").empty());

  // Room for the upload but not for its front image.
  fs::remove(images() / "filler");
  std::string small1 = picture(2000, 1500);
  Json uploaded = uploadOverHttp("fits.jpg", small1);
  ASSERT_TRUE(errors(uploaded).empty()) << uploaded.dump();
  small.fill(1024);
  Json cutAnswer = cut();
  ASSERT_EQ(errors(cutAnswer).size(), 1u) << cutAnswer.dump();
  // The 2x companion is written first: the error names it, and neither picture is there.
  EXPECT_NE(errors(cutAnswer)[0].find("images/fits_960x540.jpg"), std::string::npos) << errors(cutAnswer)[0];
  EXPECT_EQ(errors(cutAnswer)[0].find(startFolder().string()), std::string::npos) << "no server folder: " << errors(cutAnswer)[0];
  EXPECT_FALSE(fs::exists(images() / "fits_960x540.jpg"));
  EXPECT_FALSE(fs::exists(images() / "fits_480x270.jpg"));
  EXPECT_TRUE(filesEndingWith(images(), ".part").empty());

  // Room again: the same cut succeeds.
  fs::remove(images() / "filler");
  Json done = cut();
  EXPECT_TRUE(errors(done).empty()) << done.dump();
  EXPECT_TRUE(fs::exists(images() / "fits_480x270.jpg"));
  EXPECT_TRUE(fs::exists(images() / "fits_960x540.jpg"));
}

TEST_F(FullFolders, AFullTempFolderRefusesTheUploadClearly) {
  SmallFileSystem small(startFolder() / "temp", 256 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "this process may not mount a small file system";
  small.fill(64 * 1024);
  int status = 0;
  Json refused = uploadOverHttp("large.jpg", std::string(300 * 1024, 'x'), &status);
  ASSERT_TRUE(refused.is_object()) << "the server answers rather than dropping the connection";
  EXPECT_EQ(status, 507);
  EXPECT_NE(refused.value("uploadError", "").find("No space left on device"), std::string::npos) << refused.dump();
  fs::remove(startFolder() / "temp" / "filler");
  EXPECT_TRUE(fs::is_empty(startFolder() / "temp"));
  Json fits = uploadOverHttp("fits.jpg", picture(300, 200), &status);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(errors(fits).empty()) << fits.dump();
}

// ---- SIGTERM while requests run ----------------------------------------------------------------

namespace {

struct RunningServer {
  pid_t pid = -1;
  unsigned short port = 0;
  fs::path folder;

  // `settings` are set in the server's environment; `files` > 0 limits its descriptors.
  explicit RunningServer(const std::string& database,
                         const std::vector<std::pair<std::string, std::string>>& settings = {},
                         rlim_t files = 0)
      : port(freePort()) {
    folder = fs::path(QUORVEL_SERVER_BINARY).parent_path();
    pid = ::fork();
    if (pid == 0) {
      for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 1);
      if (files > 0) {
        rlimit limit{files, files};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::setenv("QUORVEL_HTTP_PORT", std::to_string(port).c_str(), 1);
      ::setenv("QUORVEL_OPEN_BROWSER", "0", 1);
      ::setenv("QUORVEL_LOCAL_EDITING", "1", 1);
      ::setenv("QUORVEL_DB_NAME", database.c_str(), 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(QUORVEL_SERVER_BINARY, QUORVEL_SERVER_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once the loader page answers.
    for (int attempt = 0; attempt < 200; ++attempt) {
      try {
        if (httpRequest(port, "GET", "/").status == 200) return;
      } catch (const std::exception&) {
      }
      ::usleep(50 * 1000);
    }
    throw std::runtime_error("the server did not start");
  }
  // Sends SIGTERM and returns the exit status.
  int terminate() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~RunningServer() {
    if (pid > 0) terminate();
  }
};

}  // namespace

TEST(Shutdown, SigtermLetsRunningRequestsFinishOrFailCleanly) {
  TestDatabase database;
  RunningServer server(database.name());
  auto request = [&](const std::string& target, const std::string& body) {
    return httpRequest(server.port, "POST", target, body);
  };
  // A session in the crop window with a big picture uploaded, so that cutting takes a while.
  Json started = Json::parse(request("/api/start", R"({"width":1400,"height":900})").body);
  std::string id = started.value("session", "");
  ASSERT_FALSE(id.empty()) << started.dump();
  long long seq = 0;
  auto click = [&](const std::string& control) {
    Json body = {{"session", id}, {"seq", ++seq}, {"event", {{"id", control}, {"name", "click"}}}};
    return Json::parse(request("/api/event", body.dump()).body, nullptr, false);
  };
  for (const char* control : {"MainForm.panLeft", "EditForm.SpeedButton1", "NewStoryForm.SpeedButton3"})
    ASSERT_TRUE(click(control).is_object());
  std::string name = "robust-sigterm-" + std::to_string(::getpid());
  fs::path picture = fs::temp_directory_path() / (name + ".jpg");
  writeImage(picture, 6000, 4000);
  RawAnswer uploaded = request("/api/upload?session=" + id + "&seq=" + std::to_string(++seq) +
                                   "&control=CropForm.imgUpload&name=" + name + ".jpg",
                               readFile(picture));
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;

  // Requests in flight: the cut, and an upload whose body is still arriving.
  std::atomic<bool> cutAnswered{false};
  RawAnswer cutAnswer;
  std::thread cutter([&] {
    Json body = {{"session", id}, {"seq", ++seq},
                 {"event", {{"id", "CropForm.cropFrame"}, {"name", "ajax"},
                            {"params", {{"event", "cropData"}, {"values", {"x=0", "y=0", "w=6000", "h=3375", "a=1"}}}}}}};
    cutAnswer = request("/api/event", body.dump());
    cutAnswered = true;
  });
  RawAnswer partialUpload;
  std::thread uploader([&] {
    std::string head = "POST /api/upload?session=" + id + "&seq=99&control=CropForm.imgUpload&name=half.jpg HTTP/1.1\r\n"
                       "Host: x\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'h');
    partialUpload = rawExchange(server.port, head, 30);
  });
  // The server is stopped once the cut is surely its own: it writes the pictures (or has
  // answered). A request still waiting to be accepted when the server stops is never read, and
  // so gets no answer at all.
  const fs::path front = server.folder / "images" / (name + "_480x270.jpg");
  auto cutWriting = [&] {
    for (const std::string& part : filesEndingWith(server.folder / "images", ".part"))
      if (part.find(name + "_") != std::string::npos) return true;
    return false;
  };
  while (!cutAnswered && !fs::exists(front) && !cutWriting())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int status = server.terminate();
  cutter.join();
  uploader.join();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The cut either ran and was answered whole, or was refused as the server was stopping.
  if (cutAnswer.status == 200) {
    EXPECT_TRUE(cutAnswer.complete);
    Json json = Json::parse(cutAnswer.body, nullptr, false);
    EXPECT_TRUE(json.is_object()) << cutAnswer.body;
  } else {
    EXPECT_EQ(cutAnswer.status, 503) << cutAnswer.headers;
  }
  if (fs::exists(front)) {
    vips::VImage image = vips::VImage::new_from_file(front.c_str(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
    EXPECT_EQ(image.width(), 480);
    EXPECT_NO_THROW(image.avg()) << "the front image is whole";
  }
  EXPECT_NE(partialUpload.status, 200);
  EXPECT_TRUE(filesEndingWith(server.folder / "images", ".part").empty());
  EXPECT_TRUE(filesEndingWith(server.folder / "temp", ".part").empty());
  std::error_code ignored;
  fs::remove(server.folder / "images" / (name + ".jpg"), ignored);
  fs::remove(front, ignored);
  fs::remove(server.folder / "images" / (name + "_960x540.jpg"), ignored);
  fs::remove(picture, ignored);
}

namespace {

// Processor time (user and system) the process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The status of GET / sent from another loopback address than the usual one.
int getFrom(const char* source, unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  remote.sin_port = htons(port);
  int status = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[16] = {};
    if (::recv(fd, head, sizeof head - 1, MSG_WAITALL) >= 12 && std::string(head).starts_with("HTTP/1.1 "))
      status = std::atoi(head + 9);
  }
  ::close(fd);
  return status;
}

std::vector<int> openIdleConnections(unsigned short port, int count) {
  std::vector<int> open;
  for (int i = 0; i < count; ++i) {
    try {
      open.push_back(connectTo(port, 5));
    } catch (const std::exception&) {
      break;
    }
  }
  return open;
}

}  // namespace

TEST(Descriptors, OutOfDescriptorsTheAcceptLoopWaitsInsteadOfSpinning) {
  TestDatabase database;
  // Limits above what the descriptors allow: the accept loop itself runs out.
  RunningServer server(database.name(), {{"QUORVEL_MAX_CONNECTIONS", "1000"}, {"QUORVEL_CONNECTIONS_PER_CLIENT", "0"}}, 128);
  std::vector<int> idle = openIdleConnections(server.port, 140);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double before = cpuSeconds(server.pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(cpuSeconds(server.pid) - before, 0.5);
  for (int fd : idle) ::close(fd);
  int status = 0;
  for (int attempt = 0; attempt < 20 && status != 200; ++attempt) {
    status = getFrom("127.0.0.1", server.port);
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(status, 200) << "the server takes connections again";
}

TEST(Descriptors, ManyConnectionsFromOneAddressLeaveRoomForOthers) {
  TestDatabase database;
  RunningServer server(database.name(), {{"QUORVEL_CONNECTIONS_PER_CLIENT", "20"}}, 128);
  std::vector<int> idle = openIdleConnections(server.port, 140);
  EXPECT_EQ(getFrom("127.0.0.2", server.port), 200);
  for (int fd : idle) ::close(fd);
}
