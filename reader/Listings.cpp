/*
 * Turns the reader's list requests into SQL over published stories (kPublished), built by
 * storyLines with kStoryFields and read back with storiesOf. loadListing narrows the list by one
 * filter and pages it with limit and offset. loadFrontRows picks three rows from the story types
 * and the front_rows table. loadRelated scores stories by shared section and tags. Tags are
 * matched in SQL against kTagSet and split in C++ by tagsOf, so both sides compare the same
 * trimmed tags.
 */
#include "reader/Listings.h"

#include <algorithm>

#include "data/Query.h"
#include "reader/Sections.h"

namespace reader {

namespace {

// The tags column as a list find_in_set reads: no blanks around the commas.
constexpr const char* kTagSet = "regexp_replace(trim(coalesce(s.tags, '')), '[[:space:]]*,[[:space:]]*', ',')";

// Only A–Z are folded; tags that differ only in the case of non-ASCII letters stay distinct.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

Listing loadListing(data::Connection& connection, const ListFilter& filter, int page) {
  using By = ListFilter::By;
  // The same expression filters and orders a search, so results come best match first, with newer
  // stories first among equal scores.
  const std::string match = "match(s.title, s.shorttext, s.text, s.tags) against (:words in natural language mode)";
  std::string where = "where " + std::string(kPublished);
  std::string order = "order by s.created desc, s.story_id desc";
  switch (filter.by) {
    case By::all: break;
    case By::section: where += " and s.section_id=:id"; break;
    case By::author: where += " and s.author_id=:id"; break;
    case By::tag: where += std::string(" and find_in_set(:tag, ") + kTagSet + ") > 0"; break;
    case By::search:
      where += " and " + match;
      order = "order by " + match + " desc, s.created desc, s.story_id desc";
      break;
  }
  data::Query q(connection, "readerListQuery", storyLines(filter.withText, {where, order, "limit :limit offset :offset;"}),
                kStoryFields);
  if (filter.by == By::section || filter.by == By::author) q.setInteger("id", filter.id);
  if (filter.by == By::tag) q.setString("tag", filter.text);
  if (filter.by == By::search) q.setString("words", filter.text);
  // Asks for one row more than a page holds. That row's presence sets `more`, and it is then
  // dropped: 21 rows give more = true and 20 stories.
  q.setInteger("limit", kPageSize + 1);
  // The page is clamped to 1..kMaxPage, so 0 or less reads page 1 and 600 reads page 500, at
  // offset (500 − 1) × 20 = 9980. The product is formed in 64 bits.
  q.setInteger("offset", static_cast<std::int64_t>(std::clamp(page, 1, kMaxPage) - 1) * kPageSize);
  Listing listing;
  listing.stories = storiesOf(q);
  listing.more = listing.stories.size() > static_cast<std::size_t>(kPageSize);
  if (listing.more) listing.stories.pop_back();
  return listing;
}

std::vector<std::string> tagsOf(const std::string& tags) {
  std::vector<std::string> list;
  std::size_t start = 0;
  // `<=` lets the empty piece after a trailing comma be visited and skipped.
  while (start <= tags.size()) {
    std::size_t end = tags.find(',', start);
    if (end == std::string::npos) end = tags.size();
    std::size_t first = tags.find_first_not_of(" \t\r\n", start);
    std::string tag;
    if (first != std::string::npos && first < end) {
      std::size_t last = tags.find_last_not_of(" \t\r\n", end - 1);
      tag = tags.substr(first, last - first + 1);
    }
    // Example: " a , ,B,A " gives "a" and "B". The blank piece is skipped and "A" repeats "a" with
    // case ignored, so the first spelling wins.
    bool seen = std::any_of(list.begin(), list.end(), [&](const std::string& t) { return lowerAscii(t) == lowerAscii(tag); });
    if (!tag.empty() && tag.size() <= kMaxTagLength && !seen) list.push_back(tag);
    start = end + 1;
  }
  return list;
}

std::vector<FrontRow> loadFrontRows(data::Connection& connection, int count) {
  struct Choice {
    std::string kind = "none", pinned;
    long long id = 0;
  } choices[3];
  data::Query types(connection, "readerTypesQuery",
                    {"select type_id, name from storytypes where type_id <> 1 order by type_id;"}, {"type_id", "name"});
  types.setSharedRead();
  std::vector<std::pair<long long, std::string>> typeNames;
  types.open();
  for (types.first(); !types.eof(); types.next())
    typeNames.push_back({types.fieldByName("type_id").asInteger(), types.fieldByName("name").asString()});
  types.close();
  // Defaults: row n shows the n-th story type other than 1, in type_id order; rows with no such
  // type stay "none".
  for (std::size_t i = 0; i < 3 && i < typeNames.size(); ++i) choices[i] = {"type", "", typeNames[i].first};
  data::Query chosen(connection, "readerFrontRowsQuery",
                     {"select rowindex, rowkind, ref_id, pinned from front_rows where rowindex between 1 and 3;"},
                     {"rowindex", "rowkind", "ref_id", "pinned"});
  chosen.setSharedRead();
  chosen.open();
  // The query keeps rowindex within 1..3, so it always indexes `choices` in range; a front_rows
  // entry replaces that row's default.
  for (chosen.first(); !chosen.eof(); chosen.next())
    choices[chosen.fieldByName("rowindex").asInteger() - 1] = {chosen.fieldByName("rowkind").asString(),
                                                              chosen.fieldByName("pinned").asString(),
                                                              chosen.fieldByName("ref_id").asInteger()};
  chosen.close();

  std::vector<Section> sections = loadSections(connection);
  std::vector<FrontRow> rows;
  for (int r = 0; r < 3; ++r) {
    const Choice& c = choices[r];
    FrontRow row{r + 1, "", {}};
    if (c.kind == "type") {
      for (const auto& [id, name] : typeNames)
        if (id == c.id) row.name = name;
    } else if (c.kind == "section") {
      if (const Section* s = sectionById(sections, c.id)) row.name = s->title;
    }
    // A kind other than "type" or "section", or an id that no longer exists, leaves the name empty
    // and skips the row.
    if (row.name.empty()) continue;
    // Pinned stories first, in their order, while they are active.
    for (const std::string& pin : tagsOf(c.pinned))
      if (std::optional<long long> id = storyIdOf(pin); id && row.stories.size() < static_cast<std::size_t>(count))
        if (std::optional<Story> story = loadStory(connection, *id)) row.stories.push_back(*story);
    data::Query q(connection, "readerFrontRowQuery",
                  storyLines(false, {"where " + std::string(kPublished) + " and " +
                                         (c.kind == "type" ? "s.type_id=:id" : "s.section_id=:id"),
                                     "order by s.created desc, s.story_id desc", "limit :limit;"}),
                  kStoryFields);
    q.setSharedRead();
    q.setInteger("id", c.id);
    // Asks for `count` plus the pinned number, because pinned stories may come back here too and
    // are skipped. Example: count 4 with 2 pinned asks for 6, which still leaves 4 unpinned rows
    // for the 2 free places.
    q.setInteger("limit", count + static_cast<int>(row.stories.size()));
    for (Story& s : storiesOf(q)) {
      bool pinned = std::any_of(row.stories.begin(), row.stories.end(), [&](const Story& p) { return p.id == s.id; });
      if (!pinned && row.stories.size() < static_cast<std::size_t>(count)) row.stories.push_back(std::move(s));
    }
    // Rows without stories are left out, so the result may hold fewer than three rows, with gaps
    // in `row`.
    if (!row.stories.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> loadAuthorName(data::Connection& connection, long long authorId) {
  data::Query q(connection, "readerAuthorQuery",
                {"select concat_ws(' ', firstname, lastname) as authorname from author where author_id=:id;"},
                {"authorname"});
  q.setInteger("id", authorId);
  q.open();
  std::optional<std::string> name;
  if (q.recordCount() > 0) name = q.fieldByName("authorname").asString();
  q.close();
  return name;
}

std::vector<Story> loadRelated(data::Connection& connection, const Story& story, int count) {
  // One point for the section, one for each shared tag (at most the first five tags).
  std::vector<std::string> tags = tagsOf(story.tags);
  if (tags.size() > 5) tags.resize(5);
  // `<=>` is null-safe equality and gives 1 or 0, never NULL. Example: in section 3 with tags
  // "a,b", a story in section 3 tagged "b" scores 2 and outranks one that only shares the section.
  std::string score = "(s.section_id <=> :section)";
  for (std::size_t i = 0; i < tags.size(); ++i)
    score += std::string(" + (find_in_set(:tag") + std::to_string(i) + ", " + kTagSet + ") > 0)";
  data::Query q(connection, "readerRelatedQuery",
                storyLines(false, {"where " + std::string(kPublished) + " and s.story_id<>:story_id and " + score + " > 0",
                                   "order by " + score + " desc, s.created desc, s.story_id desc", "limit :limit;"}),
                kStoryFields);
  q.setSharedRead();
  q.setInteger("story_id", story.id);
  // A story without a section binds -1 in place of its id.
  if (story.sectionId > 0) q.setInteger("section", story.sectionId);
  else q.setInteger("section", -1);
  for (std::size_t i = 0; i < tags.size(); ++i) q.setString("tag" + std::to_string(i), tags[i]);
  q.setInteger("limit", count);
  std::vector<Story> related = storiesOf(q);
  // Too few share anything: the newest other stories make up the number.
  if (related.size() < static_cast<std::size_t>(count))
    for (Story& s : loadLatest(connection, static_cast<std::size_t>(count) * 2 + 1)) {
      bool taken = s.id == story.id ||
                   std::any_of(related.begin(), related.end(), [&](const Story& r) { return r.id == s.id; });
      if (!taken && related.size() < static_cast<std::size_t>(count)) related.push_back(std::move(s));
    }
  return related;
}

}  // namespace reader
