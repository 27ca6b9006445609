/*
 * Builds the picture cleanup's settings from the server's folders and runs the cleanup.
 * pictureCleanupFor switches it on only when a data folder other than the program's own images
 * folder is in use, and records the names of the shipped pictures to keep.
 * removeUnusedPicturesWhenDue removes pictures on a pooled connection at most once per kInterval
 * across the process. unusedPicturesNow only lists what a run would remove, on a connection of its
 * own.
 */
#include "server/PictureCleanup.h"

#include <atomic>
#include <filesystem>

#include "data/Connection.h"
#include "data/Pool.h"
#include "web/Log.h"

namespace {

// The web folder the image folder is served at (server/ServerModule.cpp).
const std::string kWebFolder = "/images/";
constexpr std::chrono::hours kInterval{1};

// Starting at 0 makes the first call due at once.
std::atomic<std::int64_t> nextRun{0};  // steady-clock seconds

std::int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PictureCleanup pictureCleanupFor(const std::string& startPath, const std::string& dataPath, int days) {
  namespace fs = std::filesystem;
  PictureCleanup cleanup;
  cleanup.minimumAge = std::chrono::hours(24) * days;
  if (dataPath.empty()) return cleanup;
  cleanup.folder = dataPath + "images/";
  const fs::path shipped = fs::path(startPath) / "images";
  std::error_code error;
  // With an error code passed, a missing folder makes this false instead of throwing. The shipped
  // list then fails at once, so the cleanup switches on with an empty keep set.
  if (fs::equivalent(shipped, cleanup.folder, error)) return cleanup;
  for (fs::directory_iterator it(shipped, error), end; !error && it != end; it.increment(error))
    cleanup.keep.insert(it->path().filename().string());
  cleanup.on = true;
  return cleanup;
}

std::vector<UnusedPicture> unusedPicturesNow(const PictureCleanup& cleanup) {
  if (!cleanup.on) return {};
  data::Connection db(data::ConnectionSettings::fromEnvironment());
  return findUnusedPictures(db, cleanup.folder, kWebFolder, cleanup.keep, cleanup.minimumAge);
}

void removeUnusedPicturesWhenDue(const PictureCleanup& cleanup) {
  if (!cleanup.on) return;
  std::int64_t due = nextRun.load();
  const std::int64_t now = steadySeconds();
  if (now < due) return;
  // The first to move the next run on does this one.
  if (!nextRun.compare_exchange_strong(due, now + std::chrono::duration_cast<std::chrono::seconds>(kInterval).count()))
    return;
  try {
    data::Connection db(data::Pool::shared());
    const std::vector<UnusedPicture> removed =
        removeUnusedPictures(db, cleanup.folder, kWebFolder, cleanup.keep, cleanup.minimumAge);
    std::uint64_t bytes = 0;
    for (const UnusedPicture& picture : removed) bytes += picture.bytes;
    if (!removed.empty())
      web::logLine("unused pictures removed: " + std::to_string(removed.size()) + " files, " + std::to_string(bytes) +
                   " bytes");
  } catch (const std::exception& e) {
    web::logCounted("unused pictures", "unused pictures not removed yet: " + web::forLog(e.what()));
  }
}
