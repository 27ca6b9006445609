// quorvel: the news site's web server. Started from any folder, it works from its own
// folder, where files/ and the shipped images/ lie; the site's data (uploaded and cut
// pictures, temp/) lives in the data folder (QUORVEL_DATA_DIR), or beside the program
// when none is set.

#include <csignal>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "data/Connection.h"
#include "editor/Accounts.h"
#include "imaging/FrontImage.h"
#include "server/PictureCleanup.h"
#include "server/ServerModule.h"
#include "server/SiteJobs.h"
#include "web/Engine.h"
#include "web/Server.h"

namespace {

std::filesystem::path executableFolder() {
  return std::filesystem::canonical("/proc/self/exe").parent_path();
}

// quorvel --add-admin NAME ["Display name"]: makes NAME an enabled administrator with the
// password given on the first line of standard input (never on the command line, where
// others could read it), adding the account when there is none. For the first administrator
// of a site and for an administrator who can no longer sign in.
int addAdministrator(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: quorvel --add-admin NAME [\"Display name\"]  (the password on standard input)" << std::endl;
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  TServerModule serverModule;
  serverModule.openBrowser = false;
  serverModule.upgradeDatabase();
  data::Connection db(data::ConnectionSettings::fromEnvironment());
  accounts::addOrResetAdministrator(db, argv[2], argc == 4 ? argv[3] : "", password);
  std::cout << "The administrator " << argv[2] << " can sign in now." << std::endl;
  return 0;
}

// quorvel --unused-pictures: lists the pictures the server would remove now as unused, and
// removes nothing.
int listUnusedPictures() {
  TServerModule serverModule;
  serverModule.openBrowser = false;
  serverModule.StartPath = executableFolder().string() + "/";
  const std::filesystem::path data = dataFolderSetting();
  if (data.empty()) {
    std::cout << "No data folder (QUORVEL_DATA_DIR): the site's pictures lie beside the program, where they "
                 "cannot be told from the pictures that ship with it, so none are ever removed."
              << std::endl;
    return 0;
  }
  serverModule.useDataFolder(data);
  serverModule.upgradeDatabase();
  const PictureCleanup cleanup =
      pictureCleanupFor(serverModule.StartPath, serverModule.DataPath, serverModule.unusedPictureDays);
  std::uint64_t bytes = 0;
  const std::vector<UnusedPicture> unused = unusedPicturesNow(cleanup);
  for (const UnusedPicture& picture : unused) {
    std::cout << "images/" << picture.name << "\t" << picture.bytes << " bytes\t" << picture.ageSeconds / 86400
              << " days old" << std::endl;
    bytes += picture.bytes;
  }
  std::cout << unused.size() << " unused pictures (" << bytes << " bytes) older than "
            << serverModule.unusedPictureDays << " days; nothing was removed." << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--add-admin") {
    try {
      return addAdministrator(argc, argv);
    } catch (const std::exception& e) {
      std::cerr << "quorvel: " << e.what() << std::endl;
      return 1;
    }
  }

  if (argc > 1 && std::string(argv[1]) == "--unused-pictures") {
    try {
      return listUnusedPictures();
    } catch (const std::exception& e) {
      std::cerr << "quorvel: " << e.what() << std::endl;
      return 1;
    }
  }

  // SIGINT and SIGTERM are taken by a thread of their own, which stops the server cleanly.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail with EFBIG, reported like a full disk, instead of
  // ending the server.
  std::signal(SIGXFSZ, SIG_IGN);

  try {
    std::filesystem::path folder = executableFolder();
    const std::filesystem::path data = dataFolderSetting();  // before the working folder changes
    std::filesystem::current_path(folder);
    imaging::initialise();
    imaging::maxImagePixels();  // a setting that cannot be read stops the server now, not at a crop

    TServerModule serverModule;
    serverModule.StartPath = folder.string() + "/";
    if (!data.empty()) serverModule.useDataFolder(data);
    serverModule.ServerModuleCreate();

    web::Engine engine(serverModule);
    web::Server server(serverModule, engine, serverModule.handlerThreads);
    // Scheduled stories go out and the trash empties with nobody present.
    SiteJobs jobs(serverModule.trashDays);
    std::thread signalWatcher([&] {
      int signal = 0;
      sigwait(&stopSignals, &signal);
      server.stop();
    });
    std::cout << "Quorvel listening on port " << server.port() << ": open "
              << serverModule.addressToOpen(server.port()) << std::endl;
    std::cout << "Data folder: " << (serverModule.DataPath.empty() ? serverModule.StartPath : serverModule.DataPath)
              << std::endl;
    if (serverModule.localEditing)
      std::cout << "Local editing is on (QUORVEL_LOCAL_EDITING=1): browsers on this machine edit without "
                   "signing in, as the site's first administrator. Turn it off on a server that others reach, "
                   "above all behind a proxy."
                << std::endl;
    if (!serverModule.editorPassword.empty())
      std::cout << "QUORVEL_EDITOR_PASSWORD is the old way of signing in: it works only while no account has a "
                   "password. Give every editor an account (the first administrator: scripts/account.sh)."
                << std::endl;
    server.run();
    pthread_kill(signalWatcher.native_handle(), SIGTERM);
    signalWatcher.join();
    std::cout << "Quorvel stopped." << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "quorvel: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
