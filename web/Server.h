#pragma once
// The HTTP server: the loader page, the browser runtime, the static folders and the three
// API calls of the browser protocol. Connections (web/HttpConnection.cpp) are served
// asynchronously on one I/O thread; the work of a request (the session's handlers, which may
// wait on the database, and file reads) runs on a small pool of threads.

#include <cstddef>
#include <memory>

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

}  // namespace web
