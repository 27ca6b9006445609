#pragma once
// The process-wide server module: settings of the web server and the classes it builds
// for every session. A site derives from it (one instance per process).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/Control.h"
#include "web/Session.h"

namespace web {

struct ServerMessages {
  std::string invalidSessionMessage = "Invalid session or session Timeout.";
  std::string terminateMessage = "Web session terminated.";
  std::vector<std::string> exceptionTemplate;       // lines; [###message###], [###url###]
  std::vector<std::string> invalidSessionTemplate;
  std::vector<std::string> terminateTemplate;
};

class TWebServerModule {
public:
  TWebServerModule();
  virtual ~TWebServerModule();

  // Settings (the site's definition sets them in its constructor).
  std::string FilesFolder = "files/";
  std::string TempFolder = "temp/";
  std::string Title = "New Application";
  TColor BGColor = 0x804000;
  std::string CharSet = "utf-8";
  std::string UnavailableErrMsg = "Communication Error";
  std::string LoadingMessage = "Loading...";
  std::string ConnectionErrorMessage = "Connection Error";
  std::string RetryMessage = "Retrying...";
  int Port = 8077;
  std::string BindAddress;                 // empty: all addresses

  // Who may ask, and how much. Limits of 0 mean none.
  // Proxies whose forwarding headers are believed ("10.0.0.0/8, ::1"); empty: none.
  std::string TrustedProxies;
  // Names the Host header may give (a port is ignored); "*" allows any. Empty: the
  // machine's own names and addresses, found at start.
  std::vector<std::string> AllowedHosts;
  std::size_t SessionsPerClient = 100;     // live sessions of one client address
  std::size_t StartsPerMinute = 60;        // new sessions of one client address
  std::size_t MaxConnections = 0;          // 0: what the process's file limit leaves room for
  std::size_t ConnectionsPerClient = 256;  // open connections of one peer (trusted proxies: none)
  std::size_t UploadsPerClient = 4;        // uploads in progress of one client address
  std::chrono::seconds UploadDeadline{600};  // from the first byte of an upload to its last
  std::size_t CompressionMinTextSize = 512;
  int CompressionLevel = 9;
  std::chrono::milliseconds SessionTimeout{600000};
  std::size_t UploadLimit = 256u << 20;    // bytes
  ::web::ServerMessages ServerMessages;
  // Extra folders served as they are, as web path -> folder below StartPath
  // (e.g. "/images/" -> "images/").
  std::vector<std::pair<std::string, std::string>> StaticFolders;

  // The executable's folder, ending with "/".
  std::string StartPath;

  // Registrations: the session module class and the main page of every session.
  std::function<std::unique_ptr<TWebMainModule>(Session&)> createMainModule;
  std::function<TWebForm*(Session&)> mainForm;

  // Page for an error, an invalid session or a terminated session, from its template.
  std::string pageFromTemplate(const std::vector<std::string>& lines,
                               const std::string& message, const std::string& url) const;
};

}  // namespace web
