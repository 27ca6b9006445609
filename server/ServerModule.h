#pragma once
// The server module: the web server's settings for the whole process.

#include <cstddef>
#include <string>

#include "web/ServerModule.h"

class TServerModule : public web::TWebServerModule {
public:
  TServerModule();

  // Opens the system's browser at the application's own address.
  void ServerModuleCreate();

  // Password that signs an editor in (QUORVEL_EDITOR_PASSWORD); empty: nobody signs in.
  std::string editorPassword;
  // Browsers on the server's own machine edit without signing in (QUORVEL_LOCAL_EDITING=1):
  // the desktop demo. Off by default: behind a proxy on the same machine every visitor
  // would look local.
  bool localEditing = false;
  bool openBrowser = true;
  // Threads that run the sessions' handlers (QUORVEL_HANDLER_THREADS). A handler spends
  // most of its time waiting on the database, so there are more of them than cores.
  std::size_t handlerThreads = 16;
};

// Texts shown when the browser cannot be opened, by the shell's result code.
std::string exploreWebErrorText(int result);
