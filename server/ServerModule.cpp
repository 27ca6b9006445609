#include "server/ServerModule.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <vector>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

#include "front/Main.h"
#include "session/MainModule.h"

namespace {

TServerModule* theServerModule = nullptr;

std::string environment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// A whole-number setting from the environment; the built-in value when it is unset or empty.
std::size_t numberSetting(const char* name, std::size_t builtIn, std::size_t least, std::size_t most) {
  const std::string text = environment(name, "");
  if (text.empty()) return builtIn;
  std::size_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size() || value < least || value > most)
    throw std::runtime_error(std::string(name) + " must be a whole number from " + std::to_string(least) +
                             " to " + std::to_string(most) + ", not \"" + text + "\"");
  return value;
}

// A yes/no setting: 1 or 0; the built-in value when it is unset or empty.
bool flagSetting(const char* name, bool builtIn) {
  const std::string text = environment(name, "");
  if (text.empty()) return builtIn;
  if (text != "0" && text != "1") throw std::runtime_error(std::string(name) + " must be 0 or 1, not \"" + text + "\"");
  return text == "1";
}

// A list setting: items separated by commas or spaces.
std::vector<std::string> listSetting(const char* name) {
  std::vector<std::string> items;
  std::string item;
  for (char c : environment(name, "") + ",") {
    if (c == ',' || c == ' ') {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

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
  theServerModule = this;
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

  Port = static_cast<int>(numberSetting("QUORVEL_HTTP_PORT", 8077, 0, 65535));
  BindAddress = environment("QUORVEL_HTTP_ADDRESS", "");
  TrustedProxies = environment("QUORVEL_TRUSTED_PROXIES", "");
  AllowedHosts = listSetting("QUORVEL_ALLOWED_HOSTS");
  SessionsPerClient = numberSetting("QUORVEL_SESSIONS_PER_CLIENT", 100, 0, 1000000);
  StartsPerMinute = numberSetting("QUORVEL_STARTS_PER_MINUTE", 60, 0, 1000000);
  MaxConnections = numberSetting("QUORVEL_MAX_CONNECTIONS", 0, 0, 1000000);
  ConnectionsPerClient = numberSetting("QUORVEL_CONNECTIONS_PER_CLIENT", 256, 0, 1000000);
  UploadsPerClient = numberSetting("QUORVEL_UPLOADS_PER_CLIENT", 4, 0, 1000);
  UploadDeadline = std::chrono::seconds(numberSetting("QUORVEL_UPLOAD_SECONDS", 600, 10, 86400));
  editorPassword = environment("QUORVEL_EDITOR_PASSWORD", "");
  localEditing = flagSetting("QUORVEL_LOCAL_EDITING", false);
  openBrowser = environment("QUORVEL_OPEN_BROWSER", "1") != "0";
  handlerThreads = numberSetting("QUORVEL_HANDLER_THREADS", 16, 1, 1024);
  UploadLimit = numberSetting("QUORVEL_UPLOAD_LIMIT_MB", 256, 1, 1 << 20) << 20;

  createMainModule = [](web::Session&) { return std::make_unique<TMainModule>(); };
  mainForm = [](web::Session&) -> web::TWebForm* { return MainForm(); };
}

void TServerModule::ServerModuleCreate() {
  if (openBrowser) ExploreWeb("http://127.0.0.1:" + std::to_string(Port));
}

TServerModule& ServerModule() { return *theServerModule; }
