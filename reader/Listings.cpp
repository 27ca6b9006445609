#include "reader/Listings.h"

#include <algorithm>

#include "data/Query.h"

namespace reader {

namespace {

// The tags column as a list find_in_set reads: no blanks around the commas.
constexpr const char* kTagSet = "regexp_replace(trim(coalesce(s.tags, '')), '[[:space:]]*,[[:space:]]*', ',')";

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

Listing loadListing(data::Connection& connection, const ListFilter& filter, int page) {
  using By = ListFilter::By;
  const std::string match = "match(s.title, s.shorttext, s.text, s.tags) against (:words in natural language mode)";
  std::string where = "where s.active=1";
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
  q.setInteger("limit", kPageSize + 1);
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
  while (start <= tags.size()) {
    std::size_t end = tags.find(',', start);
    if (end == std::string::npos) end = tags.size();
    std::size_t first = tags.find_first_not_of(" \t\r\n", start);
    std::string tag;
    if (first != std::string::npos && first < end) {
      std::size_t last = tags.find_last_not_of(" \t\r\n", end - 1);
      tag = tags.substr(first, last - first + 1);
    }
    bool seen = std::any_of(list.begin(), list.end(), [&](const std::string& t) { return lowerAscii(t) == lowerAscii(tag); });
    if (!tag.empty() && tag.size() <= kMaxTagLength && !seen) list.push_back(tag);
    start = end + 1;
  }
  return list;
}

std::vector<TypeRow> loadTypeRows(data::Connection& connection, int count) {
  data::Query types(connection, "readerTypesQuery",
                    {"select type_id, name from storytypes where type_id <> 1 order by type_id;"}, {"type_id", "name"});
  std::vector<TypeRow> rows;
  types.open();
  for (types.first(); !types.eof(); types.next())
    rows.push_back({types.fieldByName("type_id").asInteger(), types.fieldByName("name").asString(), {}});
  types.close();
  data::Query q(connection, "readerTypeRowQuery",
                storyLines(false, {"where s.active=1 and s.type_id=:type_id", "order by s.created desc, s.story_id desc",
                                   "limit :limit;"}),
                kStoryFields);
  for (TypeRow& row : rows) {
    q.setInteger("type_id", row.typeId);
    q.setInteger("limit", count);
    row.stories = storiesOf(q);
  }
  std::erase_if(rows, [](const TypeRow& row) { return row.stories.empty(); });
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
  std::string score = "(s.section_id <=> :section)";
  for (std::size_t i = 0; i < tags.size(); ++i)
    score += std::string(" + (find_in_set(:tag") + std::to_string(i) + ", " + kTagSet + ") > 0)";
  data::Query q(connection, "readerRelatedQuery",
                storyLines(false, {"where s.active=1 and s.story_id<>:story_id and " + score + " > 0",
                                   "order by " + score + " desc, s.created desc, s.story_id desc", "limit :limit;"}),
                kStoryFields);
  q.setInteger("story_id", story.id);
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
