#pragma once
// The process-wide server module: settings of the web server and the classes it builds
// for every session. A site derives from it (one instance per process).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// What the site puts into the loader page for one path. The site writes `head` and `body`
// as HTML, escaped by itself; empty values leave the page as it is without them.
struct PageSlots {
  std::string lang;    // <html lang>
  std::string title;   // empty: the module's Title
  std::string head;    // elements added to <head>
  std::string body;    // content readable before the runtime draws; it removes it then
};

// A GET request for a page of the site: the path as the browser sent it (still
// percent-encoded), the query after "?" (empty when there is none) and who asks (the
// client's address, as ClientAddress found it).
struct SiteRequest {
  std::string path;
  std::string query;
  std::string client;
};

// The site's answer for a GET path the server does not serve itself. The server adds the
// entity tag (from the body), Last-Modified and answers a matching request with 304.
struct SitePage {
  int status = 200;
  std::string contentType;        // empty: the loader page, filled from `slots`
  PageSlots slots;
  std::string body;               // the answer when contentType is given
  std::int64_t lastModified = 0;  // seconds since the epoch of its newest input; 0: not known
  std::string cacheControl;       // empty: "no-cache" (the browser asks again with the validators)
  // Whether the answer may be kept for the content version (see ContentVersion): false for a
  // page whose text depends on more than its path, its query and the content.
  bool keep = true;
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
  // This process's route among the servers of one site (see isRoute); empty: it serves alone.
  // Its sessions' ids start with it, and every answer names it in X-Quorvel-Instance.
  std::string Route;

  // Who may ask, and how much. Limits of 0 mean none. Every per-address limit counts an
  // IPv6 client by its /64 (limitKeyOf).
  // Proxies whose forwarding headers are believed ("10.0.0.0/8, ::1"); empty: none.
  std::string TrustedProxies;
  // The one header the trusted proxies write the client's address in: "x-forwarded-for",
  // "forwarded" or "x-real-ip". The others are never read.
  std::string ForwardedHeader = "x-forwarded-for";
  // Names the Host header may give (a port is ignored); "*" allows any. Empty: the
  // machine's own names and addresses, found at start.
  std::vector<std::string> AllowedHosts;
  std::size_t SessionsPerClient = 100;     // live sessions of one client address
  std::size_t MaxSessions = 5000;          // live sessions of all clients together
  std::size_t StartsPerMinute = 60;        // new sessions of one client address
  std::size_t MaxConnections = 0;          // 0: what the process's file limit leaves room for
  // Open connections of one peer (trusted proxies: none); never more than an eighth of the
  // total, so that a few addresses cannot fill it.
  std::size_t ConnectionsPerClient = 64;
  // Open pages waiting for changes (GET /api/live) of one client address, and in all
  // (0: three quarters of the connections).
  std::size_t LiveStreamsPerClient = 100;
  std::size_t MaxLiveStreams = 0;
  std::size_t UploadsPerClient = 4;        // uploads in progress of one client address
  std::chrono::seconds UploadDeadline{600};  // from the first byte of an upload to its last
  // Addresses and ranges besides loopback and the trusted proxies that may read GET /metrics.
  std::string MetricsFrom;
  // Whether the site can serve now, for GET /healthz (empty: it always can). Called at most
  // one at a time, and its answer stands for half a second.
  std::function<bool()> Healthy;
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
  // Pages without a session: asked for `GET /` and every GET path no folder serves.
  // Nothing: the loader page for "/", else 404.
  std::function<std::optional<SitePage>(const SiteRequest& request)> sitePage;
  // Told of every page answered with 200, kept or newly built (a page is built once per
  // content version, so what must happen per reader, such as counting a read, happens here).
  std::function<void(const SiteRequest& request)> PageServed;
  // The version of everything the site's pages show: a page is built once per version and per
  // path and query, kept (bounded) and answered again until the version changes. Called for
  // every page request, so it must be cheap. Empty: pages are built for every request.
  std::function<std::uint64_t()> ContentVersion;
  // Whether a browser that starts at `path` needs a session at once, because what its page
  // shows depends on who it is (a kept sign-in cookie) or on more than the page (a path that
  // opens a window). Others are readers: their start is built once per content version, size
  // and path and answered without a session until they act. Empty: nobody needs one at once.
  std::function<bool(const std::string& path, const SessionOrigin& origin)> StartNeedsSession;

  // The same version read afresh, for the live streams (GET /api/live), which look about four
  // times a second while any is open. Empty: ContentVersion.
  std::function<std::uint64_t()> LiveVersion;
  // Pages one client address may have built a minute (a page kept for the version costs
  // nothing), after a burst of as many; past it 429. 0: no limit.
  std::size_t PageBuildsPerMinute = 120;

  // Page for an error, an invalid session or a terminated session, from its template.
  std::string pageFromTemplate(const std::vector<std::string>& lines,
                               const std::string& message, const std::string& url) const;
};

}  // namespace web
