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

// A story type other than the featured one (1), with its newest active stories.
struct TypeRow {
  long long typeId = 0;
  std::string name;
  std::vector<Story> stories;
};
// The other story types that have active stories, in their order, each with up to `count`.
std::vector<TypeRow> loadTypeRows(data::Connection& connection, int count);

// The author's name; nothing when there is no such author.
std::optional<std::string> loadAuthorName(data::Connection& connection, long long authorId);

// `count` other active stories (fewer only when the site has fewer): those that share the
// story's section or one of its tags, those sharing most first, then the newest; the newest
// others make up the number.
std::vector<Story> loadRelated(data::Connection& connection, const Story& story, int count);

}  // namespace reader
