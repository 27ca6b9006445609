/*
 * Builds the section list from the menu table and maps between section titles, slugs and paths.
 * loadSections gives each entry a slug from slugOf, falling back to one made from its id, and
 * marks at most one Home. The lookups then search that list in order, and sectionSlugFromPath
 * accepts only slugs that slugOf leaves unchanged.
 */
#include "reader/Sections.h"

#include "data/Query.h"

namespace reader {

std::string slugOf(std::string_view title) {
  std::string slug;
  bool dash = false;
  for (char c : title) {
    char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
    if (!keep) {
      // A separator before any kept character leaves dash false, so no slug starts with a dash; "
      // World & News!" gives "world-news", the run " & " becoming one dash.
      dash = !slug.empty();
      continue;
    }
    if (dash) slug += '-';
    dash = false;
    slug += lower;
    if (slug.size() >= kMaxSlugLength) break;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::vector<Section> loadSections(data::Connection& connection) {
  data::Query q(connection, "readerSectionsQuery",
                {"select menu_id, title, menuindex", "from menu", "where menutype_id=1", "order by menuindex, menu_id;"},
                {"menu_id", "title", "menuindex"});
  q.setSharedRead();
  std::vector<Section> sections;
  bool homeTaken = false;
  q.open();
  for (q.first(); !q.eof(); q.next()) {
    Section s;
    s.id = q.fieldByName("menu_id").asInteger();
    s.place = q.fieldByName("menuindex").asInteger();
    s.title = q.fieldByName("title").asString();
    s.slug = slugOf(s.title);
    if (s.slug.empty() || sectionBySlug(sections, s.slug)) s.slug = "section-" + std::to_string(s.id);
    // A later title slugged home already took section-<id> above, so at most one entry is Home.
    s.home = !homeTaken && s.slug == "home";
    homeTaken = homeTaken || s.home;
    sections.push_back(std::move(s));
  }
  q.close();
  return sections;
}

std::string sectionPath(const Section& section) { return section.home ? "/" : "/section/" + section.slug; }

std::optional<std::string> sectionSlugFromPath(std::string_view path, bool feed) {
  constexpr std::string_view prefix = "/section/", feedName = "/feed.xml";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view slug = path.substr(prefix.size());
  if (feed) {
    if (!slug.ends_with(feedName)) return std::nullopt;
    slug.remove_suffix(feedName.size());
  }
  // A slug slugOf would change, such as "World" or "a--b", is refused; without feed,
  // "world/feed.xml" is refused because its slash would become a dash.
  if (slug.empty() || slug.size() > kMaxSlugLength + 20 || slugOf(slug) != slug) return std::nullopt;
  return std::string(slug);
}

const Section* sectionById(const std::vector<Section>& sections, long long id) {
  for (const Section& s : sections)
    if (s.id == id) return &s;
  return nullptr;
}

const Section* sectionBySlug(const std::vector<Section>& sections, std::string_view slug) {
  for (const Section& s : sections)
    if (s.slug == slug) return &s;
  return nullptr;
}

}  // namespace reader
