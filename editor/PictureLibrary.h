#pragma once
// The picture library: every picture uploaded to the site, kept once (by the digest of its
// bytes) with its size, who uploaded it and when, and the caption, credit and alt text that
// go with it wherever it is shown.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/Connection.h"

struct LibraryPicture {
  long long id = 0;
  std::string file;  // the file's name in the image folder
  int width = 0, height = 0;
  std::int64_t bytes = 0;
  std::string uploaded;  // "YYYY-MM-DD HH:MM:SS"
  std::string uploadedBy;
  std::string caption, credit, alt;
};

// Longest texts kept, as the library's columns hold them (characters).
inline constexpr std::size_t kCaptionLength = 300;
inline constexpr std::size_t kCreditLength = 150;
inline constexpr std::size_t kAltLength = 300;

// Takes the picture stored as `fileName` in `folder` (ending in "/") into the library. When
// the library holds a picture of the same bytes whose file is still there, that entry is
// given back and the new copy `fileName` is removed (unless it is that entry's file); else a
// new entry names `fileName`, uploaded by `account` (0: nobody known). Makes the small copy
// for the library's list. Throws imaging::Error for a file that cannot be read.
LibraryPicture keepInLibrary(data::Connection& db, const std::string& folder, const std::string& fileName,
                             long long account);

// The library entry whose picture has the same bytes as the file `fileName` in `folder` and
// whose own file is there, when there is one.
std::optional<LibraryPicture> libraryCopyOf(data::Connection& db, const std::string& folder,
                                            const std::string& fileName);

// The library entry of the picture file `fileName`, when there is one.
std::optional<LibraryPicture> libraryPictureByFile(data::Connection& db, const std::string& fileName);
std::optional<LibraryPicture> libraryPicture(data::Connection& db, long long id);

// One page of the library, newest first: entries whose caption, credit, alt text or file
// name holds `search` (all when empty), skipping `skip`. `more` tells whether a later page has any.
struct LibraryPage {
  std::vector<LibraryPicture> pictures;
  bool more = false;
};
LibraryPage findPictures(data::Connection& db, const std::string& search, std::size_t skip, std::size_t count);

// Sets the texts of entry `id` (each cut to its column's length); false when there is none.
bool describePicture(data::Connection& db, long long id, const std::string& caption, const std::string& credit,
                     const std::string& alt);

// Whether a story, an earlier version of a story or a story's text uses the file.
bool storiesUsePicture(data::Connection& db, const std::string& fileName);

// Takes entry `id` out of the library when no story uses its file; the file itself is left
// for the cleanup of unused pictures. False when a story uses it or there is no such entry.
bool forgetPicture(data::Connection& db, long long id);

// The original pictures of stories written before the library, taken into it once (each file
// that is there, is a picture and is not in the library yet). Safe to run again and from
// several servers at once. Gives the number of entries added.
std::size_t takeStoryPicturesIntoLibrary(data::Connection& db, const std::string& folder);

// The small copy of `fileName` in the thumbnails folder below `folder`, made when it is not
// there yet; its web path below the image folder ("thumbs/a.png.jpg"), or empty when the
// picture cannot be read.
std::string libraryThumbnail(const std::string& folder, const std::string& fileName);
inline constexpr const char* kThumbnailFolder = "thumbs";

// The picture as story text writes it: `![alt](<webFolder><file> "caption")`, with the
// characters that would end a part escaped, and line breaks as blanks.
std::string pictureMarkdown(const LibraryPicture& picture, const std::string& webFolder);
