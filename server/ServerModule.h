#pragma once
// The server module: the web server's settings for the whole process.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "data/Migrations.h"
#include "web/Metrics.h"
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
  // one that fails stops the start with its reason. A database that does not answer yet
  // does not stop the server: the migrations are applied before the first session that
  // finds it answering, and until then sessions get the database's error as always.
  void upgradeDatabase();

  // Keeps the site's data in `folder` (absolute): the image folder and temp/ below it, made
  // when missing. The pictures that ship with the program are copied into its images/, each
  // only where no picture of that name is yet, so an editor's picture is never replaced.
  // A data folder that holds kOwnSiteMark is a site of its own: of the shipped pictures only
  // kProgramPicture (the crop window's placeholder) is copied, none of the demo's.
  void useDataFolder(const std::filesystem::path& folder);
  static constexpr const char* kOwnSiteMark = "own-site";
  static constexpr const char* kProgramPicture = "upload.png";
  // The address a browser on this machine opens: the listening address when one is set,
  // loopback when the server listens on all of them.
  std::string addressToOpen(unsigned short port) const;
  // The data folder, ending with "/"; empty: the program's own folder (StartPath).
  std::string DataPath;

  // Password that signs an editor in (QUORVEL_EDITOR_PASSWORD); empty: nobody signs in.
  std::string editorPassword;
  // Browsers on the server's own machine edit without signing in (QUORVEL_LOCAL_EDITING=1):
  // the desktop demo. Off by default: behind a proxy on the same machine every visitor
  // would look local.
  bool localEditing = false;
  // Days an audit line is kept (QUORVEL_AUDIT_DAYS).
  int auditDays = 365;
  // Days a picture nothing uses stays before the server removes it (QUORVEL_UNUSED_PICTURE_DAYS).
  int unusedPictureDays = 7;
  // Hours a preview link lets anybody read a story not yet published (QUORVEL_PREVIEW_HOURS),
  // and days a deleted story waits in the trash (QUORVEL_TRASH_DAYS).
  int previewHours = 48;
  int trashDays = 30;
  bool openBrowser = true;
  // Threads that run the sessions' handlers (QUORVEL_HANDLER_THREADS). A handler spends
  // most of its time waiting on the database, so there are more of them than cores.
  std::size_t handlerThreads = 16;

private:
  // Applies the migrations when they have not been applied yet; false while the database
  // does not answer. At the start a migration that fails is raised; later it is logged.
  bool databaseUpToDate(bool atStart);

  std::unique_ptr<web::Metrics::Registration> poolGauge_;
  std::mutex upgradeMutex_;
  bool upgraded_ = false;
};

// The data folder the settings name (QUORVEL_DATA_DIR, relative to the working folder;
// unset: systemd's STATE_DIRECTORY), absolute; empty when neither is set.
std::filesystem::path dataFolderSetting();

// Texts shown when the browser cannot be opened, by the shell's result code.
std::string exploreWebErrorText(int result);
