// quorvel: the news site's web server. Started from any folder, it works from its own
// folder, where files/ and the shipped images/ lie; the site's data (uploaded and cut
// pictures, temp/) lives in the data folder (QUORVEL_DATA_DIR), or beside the program
// when none is set.

#include <csignal>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "imaging/FrontImage.h"
#include "server/ServerModule.h"
#include "web/Engine.h"
#include "web/Server.h"

namespace {

std::filesystem::path executableFolder() {
  return std::filesystem::canonical("/proc/self/exe").parent_path();
}

}  // namespace

int main() {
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
                   "signing in. Turn it off on a server that others reach, above all behind a proxy."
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
