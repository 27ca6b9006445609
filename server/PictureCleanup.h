#pragma once
// The server removes the pictures nothing uses (editor/UnusedPictures.h) by itself, at most
// once an hour: when a session starts and the last run is an hour ago or more.

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "editor/UnusedPictures.h"

struct PictureCleanup {
  std::string folder;     // the site's image folder on disk, ending with "/"
  std::set<std::string> keep;  // the pictures that ship with the program
  std::chrono::seconds minimumAge{0};
  // Off when the site's pictures lie in the program's own folder (no data folder): there the
  // pictures that ship with the program cannot be told from the site's.
  bool on = false;
};

// The cleanup of a server whose data folder is `dataPath` ("" : the program's own folder
// `startPath`), for pictures unused `days` days.
PictureCleanup pictureCleanupFor(const std::string& startPath, const std::string& dataPath, int days);

// Removes the unused pictures when the last run is an hour ago or more; one run at a time in
// the process. Failures are logged, never raised.
void removeUnusedPicturesWhenDue(const PictureCleanup& cleanup);

// What a run would remove now, for the dry-run command.
std::vector<UnusedPicture> unusedPicturesNow(const PictureCleanup& cleanup);
