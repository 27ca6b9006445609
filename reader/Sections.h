#pragma once
// The site's sections: the entries of the front page's menu strip. Each story belongs to one;
// a section's page is "/section/<slug>", and the entry named Home is the front page itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/Connection.h"

namespace reader {

struct Section {
  long long id = 0;  // the menu entry's menu_id
  long long place = 0;  // its menuindex, which the menu strip names it by
  std::string title;
  std::string slug;  // unique among the sections
  bool home = false; // the entry that stands for the front page
};

// The longest slug a section's address may hold.
inline constexpr std::size_t kMaxSlugLength = 60;

// A title as an address segment: lower-case ASCII letters and digits, every other run of
// characters one dash, none at either end, at most kMaxSlugLength long; empty when nothing
// is left.
std::string slugOf(std::string_view title);

// The menu strip's entries in their order, each with a unique slug ("world"; a title with
// nothing for a slug, or one taken by an earlier entry, gets "section-<id>").
std::vector<Section> loadSections(data::Connection& connection);

// The page of a section: "/" for Home, else "/section/<slug>".
std::string sectionPath(const Section& section);
// The slug in "/section/<slug>" (also "/section/<slug>/feed.xml" when `feed`); nothing for
// any other path.
std::optional<std::string> sectionSlugFromPath(std::string_view path, bool feed);

const Section* sectionById(const std::vector<Section>& sections, long long id);
const Section* sectionBySlug(const std::vector<Section>& sections, std::string_view slug);

}  // namespace reader
