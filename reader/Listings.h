#pragma once
// The lists readers page through: every story, a section's, a tag's, an author's and a
// search's, newest first (a search: best first), a page at a time; and a story's related
// stories.

#include <optional>
#include <string>
#include <vector>

#include "reader/Stories.h"

namespace reader {

// Stories on one page of a list.
inline constexpr int kPageSize = 20;
// The last page anybody may ask for: deep pages cost the database more with each.
inline constexpr int kMaxPage = 500;
// The longest tag an address may name (the tags column holds 500 characters).
inline constexpr std::size_t kMaxTagLength = 100;

struct Listing {
  std::vector<Story> stories;  // at most kPageSize, without their full text
  bool more = false;           // a next page has stories
};

// What a list holds: every active story, or those of one section, tag, author or search.
struct ListFilter {
  enum class By { all, section, tag, author, search } by = By::all;
  long long id = 0;   // the section's or author's
  std::string text;   // the tag, or the search's words
  bool withText = false;  // the stories' full text too (for a feed)
};

// Page `page` (from 1) of the list.
Listing loadListing(data::Connection& connection, const ListFilter& filter, int page);

// The tags of a story as typed (separated by commas), trimmed, empty ones left out, each
// once (letter case ignored).
std::vector<std::string> tagsOf(const std::string& tags);

// A row below the front page's ticker: a story type other than the featured one (1) or a
// section, with its pinned stories and then its newest active ones.
struct FrontRow {
  int row = 0;  // 1 top, 2 middle, 3 bottom
  std::string name;
  std::vector<Story> stories;
};
// The rows that have stories, each with up to `count`: as the editors chose them (table
// front_rows), else the n-th story type other than the featured one.
std::vector<FrontRow> loadFrontRows(data::Connection& connection, int count);

// The author's name; nothing when there is no such author.
std::optional<std::string> loadAuthorName(data::Connection& connection, long long authorId);

// `count` other active stories (fewer only when the site has fewer): those that share the
// story's section or one of its tags, those sharing most first, then the newest; the newest
// others make up the number.
std::vector<Story> loadRelated(data::Connection& connection, const Story& story, int count);

}  // namespace reader
