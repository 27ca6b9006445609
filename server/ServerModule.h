#pragma once
// The server module: the web server's settings for the whole process.

#include <cstddef>
#include <string>

#include "data/Migrations.h"
#include "web/ServerModule.h"

namespace embedded {
// The numbered migrations of db/migrations/, built into the server.
std::vector<data::Migration> siteMigrations();
}

class TServerModule : public web::TWebServerModule {
public:
  TServerModule();

  // Brings the content database up to date, then opens the system's browser at the
  // application's own address.
  void ServerModuleCreate();
  // Applies the migrations the content database has not had yet (see data/Migrations.h);
  // one that fails stops the start with its reason.
  void upgradeDatabase();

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
