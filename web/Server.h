#pragma once
// The HTTP server: the loader page, the browser runtime, the static folders and the three
// API calls of the browser protocol. Connections are served asynchronously on one I/O
// thread; the work of a request (the session's handlers, which may wait on the database,
// and file reads) runs on a small pool of threads.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/Engine.h"
#include "web/ServerModule.h"

namespace web {

class Server {
public:
  // Starts listening at once on the module's Port (0: a free port) and BindAddress.
  Server(TWebServerModule& module, Engine& engine, std::size_t handlerThreads = 4);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;
  // Blocks until stop() is called from another thread, or SIGINT or SIGTERM arrives.
  void run();
  // Stops accepting, lets running handlers finish and ends every session.
  void stop();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// ---- helpers, public for their tests ----------------------------------------------------------

// The file below `folder` that a web path names (the part after the folder's web prefix,
// still percent-encoded), or nothing when the path is not a plain relative path that stays
// inside the folder or names no regular file.
std::optional<std::filesystem::path> resolveStaticPath(const std::filesystem::path& folder,
                                                       std::string_view encoded);
std::string contentTypeFor(const std::filesystem::path& file);
std::string gzipCompress(std::string_view data, int level);
std::string percentDecode(std::string_view text, bool plusIsSpace, bool* ok = nullptr);

}  // namespace web
