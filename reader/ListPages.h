#pragma once
// The pages readers page through (every story, a section, a tag, an author, a search) and
// the short pages that say why there is none, as whole HTML documents made from the
// templates: they work without any script.

#include <string>
#include <vector>

#include "reader/Listings.h"
#include "reader/Sections.h"
#include "reader/Stories.h"

namespace reader {

// The longest search readers may send, in bytes.
inline constexpr std::size_t kMaxSearchLength = 100;

// What a list page says about itself.
struct ListPage {
  std::string heading;      // "World", "Stories tagged “bridge”"
  std::string intro;        // a line below the heading; may be empty
  std::string empty;        // what an empty first page says
  std::string path;         // its first page's address, query included ("/search?q=x")
  std::string feed;         // the feed beside it ("/feed.xml")
  long long section = 0;    // the section it is, for the menu
  std::string query;        // the search's words as typed
  std::vector<std::string> marked;  // words marked in titles and short texts
  bool noindex = false;     // search results stay out of search engines
};

std::string listPageHtml(const Setup& setup, const std::vector<Section>& sections, const ListPage& page,
                         const Listing& listing, int pageNumber);

// A page that says why there is nothing here ("Not found", "Too many searches").
std::string messagePageHtml(const Setup& setup, const std::vector<Section>& sections, const std::string& heading,
                            const std::string& text, const std::string& query = "");

// A story that readers cannot see yet as it will read, marked as a preview (`notice` says
// what state it is in), kept out of search engines.
std::string previewPageHtml(const Setup& setup, const std::vector<Section>& sections, const Story& story,
                            const std::string& notice);

// Page `pageNumber` of the list at `path` ("/latest?page=2"; the first page is `path`).
std::string pagePath(const std::string& path, int pageNumber);

// The words of a search that the page marks: runs of letters and digits.
std::vector<std::string> searchWords(const std::string& query);

}  // namespace reader
