#pragma once
// What readers see of the content database: the site's setup, active stories and the
// featured list, read on a connection the caller gives (a session's, or one opened for a
// single request).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/Connection.h"
#include "data/Query.h"

namespace reader {

struct Setup {
  std::string siteName, slogan, baseUrl, imgFolder;
};

struct Story {
  long long id = 0;
  std::string title, shortText, text;
  std::string textFormat = "plain";  // how `text` is written: "plain" or "commonmark"
  std::string frontImg, storyImg;
  std::string tags;                 // as the editor typed them, separated by commas
  std::string author;               // first and last name; empty when unknown
  long long authorId = 0;           // 0: none whose row exists
  long long sectionId = 0;          // its menu entry; 0: none
  long long typeId = 0;
  std::string storyIndex;           // its place on the front page as decimal text; "null": none
  std::string created;              // "YYYY-MM-DD HH:MM:SS"; empty when unknown
  std::int64_t createdSeconds = 0;  // the same in seconds since the epoch (0: unknown)
  std::int64_t changedSeconds = 0;  // last change: updated, else created
  std::string updated;              // "YYYY-MM-DD HH:MM:SS" of the last save; empty: never saved again
  // What the picture library says of the story picture; read for a whole story only.
  struct PictureNotes {
    std::string caption, credit, alt;
    int width = 0, height = 0;
  } pictureNotes;
};

// The condition every reader's query puts on a story (aliased `s`): published, and not in
// the trash (which also takes a story's `active` away; this holds should a row say both).
inline constexpr const char* kPublished = "s.active=1 and s.trashed_at is null";

// Story ids are positive INT values: at most this many digits.
inline constexpr std::size_t kMaxStoryIdDigits = 10;

// A story id written as decimal digits with no sign, no leading zero and no other
// character, within INT; nothing for anything else.
std::optional<long long> storyIdOf(std::string_view text);
// The id in a story's address "/story/<id>"; nothing for any other path.
std::optional<long long> storyIdFromPath(std::string_view path);
std::string storyPath(long long id);
// The sitemap's pages: "/sitemap-1.xml", ...; the page number of such a path (nothing for any
// other path or a number with a sign, a leading zero or more than nine digits).
std::string sitemapPagePath(std::size_t page);
std::optional<std::size_t> sitemapPageOf(std::string_view path);

// Seconds since the epoch of a "YYYY-MM-DD HH:MM:SS" text (read as UTC); 0 when it is not one.
std::int64_t secondsOf(const std::string& dateTime);

// The select lines every story query shares (the story with its author), followed by
// `rest` (where, order, limit); `text` is read only `withText`. Rows are read with storiesOf.
std::vector<std::string> storyLines(bool withText, std::vector<std::string> rest);
extern const std::vector<std::string> kStoryFields;
std::vector<Story> storiesOf(data::Query& query);

Setup loadSetup(data::Connection& connection);
// An active story, whole; nothing when there is none with this id or it is not active.
std::optional<Story> loadStory(data::Connection& connection, long long id);
// Fills the story's pictureNotes from the library entry of its story picture (when the entry
// names the file the story shows).
void addPictureNotes(data::Connection& connection, Story& story);
// The front page's featured stories in its order, without their full text.
std::vector<Story> loadFeatured(data::Connection& connection);
// Active stories, newest first, at most `limit` after the first `skip`, with their full text
// only `withText`.
std::vector<Story> loadLatest(data::Connection& connection, std::size_t limit, std::size_t skip = 0,
                              bool withText = false);
// How many stories are active.
std::size_t countActive(data::Connection& connection);
// A story in any state but the trash, whole, for a preview; nothing when there is none.
std::optional<Story> loadStoryForPreview(data::Connection& connection, long long id);

}  // namespace reader
