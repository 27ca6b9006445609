#include "server/ServerModule.h"

#include <iostream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "front/Main.h"
#include "reader/Reader.h"
#include "session/MainModule.h"
#include "settings/Settings.h"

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

  Port = static_cast<int>(settings::number("QUORVEL_HTTP_PORT", 8077, 0, 65535));
  BindAddress = settings::text("QUORVEL_HTTP_ADDRESS");
  Route = settings::text("QUORVEL_ROUTE");
  if (!Route.empty() && !web::isRoute(Route))
    throw settings::Invalid("QUORVEL_ROUTE must be 1 to " + std::to_string(web::kMaxRouteLength) +
                            " characters, each a to z or 0 to 9");
  TrustedProxies = settings::text("QUORVEL_TRUSTED_PROXIES");
  AllowedHosts = settings::list("QUORVEL_ALLOWED_HOSTS");
  SessionsPerClient = settings::number("QUORVEL_SESSIONS_PER_CLIENT", 100, 0, 1000000);
  StartsPerMinute = settings::number("QUORVEL_STARTS_PER_MINUTE", 60, 0, 1000000);
  MaxConnections = settings::number("QUORVEL_MAX_CONNECTIONS", 0, 0, 1000000);
  ConnectionsPerClient = settings::number("QUORVEL_CONNECTIONS_PER_CLIENT", 256, 0, 1000000);
  UploadsPerClient = settings::number("QUORVEL_UPLOADS_PER_CLIENT", 4, 0, 1000);
  UploadDeadline = std::chrono::seconds(settings::number("QUORVEL_UPLOAD_SECONDS", 600, 10, 86400));
  editorPassword = settings::text("QUORVEL_EDITOR_PASSWORD");
  localEditing = settings::flag("QUORVEL_LOCAL_EDITING", false);
  openBrowser = settings::flag("QUORVEL_OPEN_BROWSER", true);
  handlerThreads = settings::number("QUORVEL_HANDLER_THREADS", 16, 1, 1024);
  UploadLimit = settings::number("QUORVEL_UPLOAD_LIMIT_MB", 256, 1, 1 << 20) << 20;

  // Every session starts from the settings as they stand when it begins.
  createMainModule = [this](web::Session&) {
    return std::make_unique<TMainModule>(SessionSettings{StartPath, editorPassword, localEditing});
  };
  mainForm = [](web::Session&) -> web::TWebForm* { return MainForm(); };
  // Readers' pages need no session: each reads on a connection of its own.
  sitePage = [](const std::string& path) { return reader::readerPage(path); };
}

void TServerModule::ServerModuleCreate() {
  upgradeDatabase();
  if (openBrowser) ExploreWeb("http://127.0.0.1:" + std::to_string(Port));
}

void TServerModule::upgradeDatabase() {
  const data::ConnectionSettings settings = data::ConnectionSettings::fromEnvironment();
  std::vector<std::string> applied;
  try {
    applied = data::applyMigrations(settings, embedded::siteMigrations());
  } catch (const data::Error& failed) {
    throw std::runtime_error("the content database could not be brought up to date: " + std::string(failed.what()));
  }
  for (const std::string& name : applied) std::cout << "Database migration " << name << " applied." << std::endl;
}
