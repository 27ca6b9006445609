#pragma once
// Pictures nothing uses any more: files in the image folder that no story, earlier version of
// a story, story text, setup or library entry names (nor a cut made from one of those), left
// by deleted stories, replaced pictures and abandoned uploads. Only files older than a set
// age are ever taken, so an upload in progress or a crop window still open is safe.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "data/Connection.h"

// The file names in the image folder that are in use (see above), with the cuts and small
// copies that go with them. `webFolder` is the image folder as pages name it ("/images/").
std::set<std::string> picturesInUse(data::Connection& db, const std::string& webFolder);

struct UnusedPicture {
  std::string name;  // below the image folder: "a.jpg" or "thumbs/a.jpg.jpg"
  std::int64_t ageSeconds = 0;
  std::uint64_t bytes = 0;
};

// What the cleanup would remove from `folder` (on disk, ending in "/"): regular files
// directly in it and in its thumbnails folder (never through a link, never a hidden file),
// not in use, not among `keep` (the pictures that ship with the program), and last changed at
// least `minimumAge` ago. In the order of their names.
std::vector<UnusedPicture> findUnusedPictures(data::Connection& db, const std::string& folder,
                                              const std::string& webFolder, const std::set<std::string>& keep,
                                              std::chrono::seconds minimumAge);

// Removes what findUnusedPictures finds; gives what was removed.
std::vector<UnusedPicture> removeUnusedPictures(data::Connection& db, const std::string& folder,
                                                const std::string& webFolder, const std::set<std::string>& keep,
                                                std::chrono::seconds minimumAge);
