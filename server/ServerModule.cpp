#include "server/ServerModule.h"
#include "server/PictureCleanup.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "data/Pool.h"

#include "front/Main.h"
#include "imaging/AtomicFile.h"
#include "reader/ContentVersion.h"
#include "web/ClientAddress.h"
#include "reader/Reader.h"
#include "reader/SharpPictures.h"
#include "reader/StoryText.h"
#include "editor/StoryMarks.h"
#include "session/MainModule.h"
#include "settings/Settings.h"
#include "web/Log.h"

namespace {

// The outcome of asking the desktop to open an address, in the shell's manner: a result
// above 32 is success; 0 (no process could be made) and 2 (no opener installed) are the
// shell's own codes; any other failure carries the opener's exit status.
struct OpenResult {
  int code;
  bool hostCode;  // an exit status of the opener, always shown as "Error Nr: ..."
};

OpenResult shellOpen(const std::string& address) {
  pid_t child = fork();
  if (child < 0) return {0, false};
  if (child == 0) {
    // Keep the browser's chatter out of the server's output.
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execlp("xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) < 0) return {0, false};
  if (!WIFEXITED(status)) return {WTERMSIG(status), true};
  int exitCode = WEXITSTATUS(status);
  if (exitCode == 0) return {33, false};
  if (exitCode == 127) return {2, false};
  return {exitCode, true};
}

void ExploreWeb(const std::string& address) {
  OpenResult result = shellOpen(address);
  if (result.code > 32) return;
  std::string text = result.hostCode
      ? "Error Nr: " + std::to_string(result.code) + " inShellExecute"
      : exploreWebErrorText(result.code);
  // There is no desktop to own a message box: the caption and text go to standard error.
  std::cerr << "Error: " << text << std::endl;
}

}  // namespace

std::string exploreWebErrorText(int result) {
  switch (result) {
    case 0: return "Error: Out of memory";
    case 2: return "Error: File not found";
    case 3: return "Error: Directory not found";
    case 11: return "Error: Wrong format in EXE";
    default: return "Error Nr: " + std::to_string(result) + " inShellExecute";
  }
}

TServerModule::TServerModule() {
  FilesFolder = "files/";
  TempFolder = "temp/";
  Title = "New Application";
  BGColor = 8404992;
  CharSet = "utf-8";
  UnavailableErrMsg = "Communication Error";
  LoadingMessage = "Loading...";
  ConnectionErrorMessage = "Connection Error";
  RetryMessage = "Retrying...";
  CompressionMinTextSize = 512;
  ServerMessages.invalidSessionMessage = "Invalid session or session Timeout.";
  ServerMessages.terminateMessage = "Web session terminated.";
  StaticFolders.push_back({"/images/", "images/"});
  reader::usePictureFolder("/images/", "images/");
  // The story editor previews a text as the story page will show it.
  useStoryPreview(reader::storyPreviewHtml);

  Port = static_cast<int>(settings::number("QUORVEL_HTTP_PORT", 8077, 0, 65535));
  BindAddress = settings::text("QUORVEL_HTTP_ADDRESS");
  Route = settings::text("QUORVEL_ROUTE");
  if (!Route.empty() && !web::isRoute(Route))
    throw settings::Invalid("QUORVEL_ROUTE must be 1 to " + std::to_string(web::kMaxRouteLength) +
                            " characters, each a to z or 0 to 9");
  TrustedProxies = settings::text("QUORVEL_TRUSTED_PROXIES");
  ForwardedHeader = settings::text("QUORVEL_FORWARDED_HEADER", "x-forwarded-for");
  if (!web::forwardedHeaderNamed(ForwardedHeader))
    throw settings::Invalid("QUORVEL_FORWARDED_HEADER must be x-forwarded-for, forwarded or x-real-ip");
  AllowedHosts = settings::list("QUORVEL_ALLOWED_HOSTS");
  // Enough for some hundreds of readers behind one shared address (an office, a mobile
  // carrier's NAT), each with a few pages open within a session's lifetime.
  SessionsPerClient = settings::number("QUORVEL_SESSIONS_PER_CLIENT", 1000, 0, 1000000);
  StartsPerMinute = settings::number("QUORVEL_STARTS_PER_MINUTE", 600, 0, 1000000);
  MaxConnections = settings::number("QUORVEL_MAX_CONNECTIONS", 0, 0, 1000000);
  ConnectionsPerClient = settings::number("QUORVEL_CONNECTIONS_PER_CLIENT", 64, 0, 1000000);
  MaxSessions = settings::number("QUORVEL_MAX_SESSIONS", 5000, 0, 10000000);
  UploadsPerClient = settings::number("QUORVEL_UPLOADS_PER_CLIENT", 4, 0, 1000);
  LiveStreamsPerClient = settings::number("QUORVEL_LIVE_STREAMS_PER_CLIENT", 100, 0, 1000000);
  MaxLiveStreams = settings::number("QUORVEL_MAX_LIVE_STREAMS", 0, 0, 1000000);
  UploadDeadline = std::chrono::seconds(settings::number("QUORVEL_UPLOAD_SECONDS", 600, 10, 86400));
  editorPassword = settings::text("QUORVEL_EDITOR_PASSWORD");
  localEditing = settings::flag("QUORVEL_LOCAL_EDITING", false);
  auditDays = static_cast<int>(settings::number("QUORVEL_AUDIT_DAYS", 365, 1, 36500));
  unusedPictureDays = static_cast<int>(settings::number("QUORVEL_UNUSED_PICTURE_DAYS", 7, 1, 36500));
  previewHours = static_cast<int>(settings::number("QUORVEL_PREVIEW_HOURS", 48, 1, 24 * 365));
  trashDays = static_cast<int>(settings::number("QUORVEL_TRASH_DAYS", 30, 1, 3650));
  openBrowser = settings::flag("QUORVEL_OPEN_BROWSER", true);
  handlerThreads = settings::number("QUORVEL_HANDLER_THREADS", 16, 1, 1024);
  UploadLimit = settings::number("QUORVEL_UPLOAD_LIMIT_MB", 256, 1, 1 << 20) << 20;
  MetricsFrom = settings::text("QUORVEL_METRICS_FROM");
  PageBuildsPerMinute = settings::number("QUORVEL_PAGE_BUILDS_PER_MINUTE", 120, 0, 1000000);

  // Up while the database answers: a connection from the pool within a quarter second, and a ping.
  Healthy = [] { return data::Pool::shared()->answers(std::chrono::milliseconds(250)); };
  poolGauge_ = web::Metrics::process().gauge("quorvel_db_pool_in_use", "Database connections lent to requests now",
                                             [] { return static_cast<double>(data::Pool::shared()->inUse()); });

  // Every session starts from the settings as they stand when it begins.
  createMainModule = [this](web::Session&) {
    databaseUpToDate(false);
    removeUnusedPicturesWhenDue(pictureCleanupFor(StartPath, DataPath, unusedPictureDays));
    return std::make_unique<TMainModule>(
        SessionSettings{DataPath.empty() ? StartPath : DataPath, editorPassword, localEditing, auditDays, previewHours,
                        trashDays,
                        [](data::Connection& db) { return reader::readContentVersion(db); }});
  };
  mainForm = [](web::Session&) -> web::TWebForm* { return MainForm(); };
  StartNeedsSession = [this](const std::string& path, const web::SessionOrigin& origin) {
    return frontNeedsSession(path, origin, localEditing);
  };
  // Readers' pages need no session: each reads on a connection of its own.
  sitePage = [](const web::SiteRequest& request) { return reader::readerPage(request); };
  // ... and is kept until anything readers see changes, here or on another server of the site;
  // reads are counted for every reader all the same.
  ContentVersion = [] { return reader::contentVersion(); };
  LiveVersion = [] { return reader::contentVersionNow(); };
  PageServed = [](const web::SiteRequest& request) { reader::pageServed(request); };
}

void TServerModule::ServerModuleCreate() {
  upgradeDatabase();
  if (openBrowser) ExploreWeb(addressToOpen(static_cast<unsigned short>(Port)));
}

std::string TServerModule::addressToOpen(unsigned short port) const {
  std::string host = BindAddress;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port) + "/";
}

namespace {

// The client library's errors for a database server that cannot be reached (refused, no such
// host, gone away, lost): the server starts anyway, as it does for a database that is down.
bool unreachable(const data::Error& error) {
  const unsigned code = error.code();
  return code == 2002 || code == 2003 || code == 2005 || code == 2006 || code == 2013;
}

}  // namespace

void TServerModule::upgradeDatabase() {
  try {
    if (!databaseUpToDate(true))
      std::cout << "The content database does not answer yet; its migrations will be applied when it does."
                << std::endl;
  } catch (const data::Error& failed) {
    throw std::runtime_error("the content database could not be brought up to date: " + std::string(failed.what()));
  }
}

bool TServerModule::databaseUpToDate(bool atStart) {
  std::lock_guard<std::mutex> lock(upgradeMutex_);
  if (upgraded_) return true;
  std::vector<std::string> applied;
  try {
    applied = data::applyMigrations(data::ConnectionSettings::fromEnvironment(), embedded::siteMigrations());
  } catch (const data::Error& failed) {
    if (unreachable(failed)) return false;
    if (atStart) throw;
    // A database first found answering by a session: the session goes on and meets the
    // database as it is, and the next session tries again (and is counted, not written).
    web::logCounted("migration failed",
                    "the content database could not be brought up to date: " + web::forLog(failed.what(), 400));
    return false;
  }
  for (const std::string& name : applied) std::cout << "Database migration " << name << " applied." << std::endl;
  upgraded_ = true;
  return true;
}

std::filesystem::path dataFolderSetting() {
  std::string folder = settings::text("QUORVEL_DATA_DIR");
  if (folder.empty()) {
    const char* state = std::getenv("STATE_DIRECTORY");  // systemd: the first StateDirectory=
    if (state) folder = std::string(state).substr(0, std::string(state).find(':'));
  }
  if (folder.empty()) return {};
  return std::filesystem::absolute(folder).lexically_normal();
}

void TServerModule::useDataFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path images = folder / "images", temp = folder / "temp";
  fs::create_directories(images);
  fs::create_directories(temp);
  DataPath = fs::canonical(folder).string() + "/";
  TempFolder = DataPath + "temp/";
  for (auto& [webPath, path] : StaticFolders)
    if (webPath == "/images/") path = DataPath + "images/";
  reader::usePictureFolder("/images/", DataPath + "images/");

  const fs::path shipped = fs::path(StartPath) / "images";
  std::error_code ec;
  if (!fs::is_directory(shipped, ec) || fs::equivalent(shipped, images, ec)) return;
  // A site of its own (scripts/new-site.sh leaves the mark) gets only the pictures the program
  // itself shows; the others are the demo site's.
  const bool ownSite = fs::exists(folder / kOwnSiteMark, ec);
  for (const auto& entry : fs::directory_iterator(shipped)) {
    const std::string name = entry.path().filename().string();
    const std::string dest = (images / name).string();
    if (!entry.is_regular_file() || name.starts_with(".") || fs::exists(dest, ec)) continue;
    if (ownSite && name != kProgramPicture) continue;
    // Placed only where the name is free: a picture of that name that is there stays.
    imaging::PendingFile(entry.path().string(), dest).placeAs(dest);
  }
}
