/*
 * Reads stories and the site setup from the content database, and parses the ids, sitemap page
 * numbers and times found in paths and rows. Each loader builds its statement from storyLines plus
 * its own where, order and limit, binds its parameters and hands the query to storiesOf, which
 * opens it, turns each row into a Story through storyOf and closes it. loadStory and
 * loadStoryForPreview then run addPictureNotes, a second query, on the one story they found.
 */
#include "reader/Stories.h"

#include <ctime>
#include <limits>

#include "data/Query.h"

namespace reader {

// The columns every list reads; `text` only for a whole story.
std::vector<std::string> storyLines(bool withText, std::vector<std::string> rest) {
  // Without text the column is still selected as an empty string, so kStoryFields and storyOf fit
  // both forms.
  std::vector<std::string> lines = {
      "select s.story_id, s.title, s.shorttext, " + std::string(withText ? "s.text" : "'' as text") +
          ", s.frontimg_url, s.storyimg_url, s.tags, s.section_id, s.type_id, a.author_id,",
      "date_format(s.created, '%Y-%m-%d %H:%i:%s') as created,",
      "date_format(s.updated, '%Y-%m-%d %H:%i:%s') as updated,",
      "date_format(coalesce(s.updated, s.created), '%Y-%m-%d %H:%i:%s') as changed,",
      "a.firstname, a.lastname, s.storyindex, s.textformat",
      "from story s left join author a on a.author_id = s.author_id"};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

const std::vector<std::string> kStoryFields = {"story_id",  "title",     "shorttext", "text",     "frontimg_url",
                                               "storyimg_url", "tags",   "section_id", "type_id", "author_id",
                                               "created",   "updated",   "changed",   "firstname", "lastname",
                                               "storyindex", "textformat"};

// Reads every field by name, so it relies on the column names storyLines selects.
static Story storyOf(const data::Query& q) {
  Story s;
  s.id = q.fieldByName("story_id").asInteger();
  s.title = q.fieldByName("title").asString();
  s.shortText = q.fieldByName("shorttext").asString();
  s.text = q.fieldByName("text").asString();
  s.textFormat = q.fieldByName("textformat").asString();
  s.frontImg = q.fieldByName("frontimg_url").asString();
  s.storyImg = q.fieldByName("storyimg_url").asString();
  s.tags = q.fieldByName("tags").asString();
  s.sectionId = q.fieldByName("section_id").asInteger();
  s.typeId = q.fieldByName("type_id").asInteger();
  s.authorId = q.fieldByName("author_id").asInteger();
  s.updated = q.fieldByName("updated").asString();
  s.created = q.fieldByName("created").asString();
  s.createdSeconds = secondsOf(s.created);
  // changed is updated when set, else created, as the select's coalesce gives.
  s.changedSeconds = secondsOf(q.fieldByName("changed").asString());
  std::string first = q.fieldByName("firstname").asString(), last = q.fieldByName("lastname").asString();
  data::Field place = q.fieldByName("storyindex");
  // A NULL storyindex becomes the text null rather than 0, so a story without a front-page place
  // stays apart from place 0.
  s.storyIndex = place.isNull() ? "null" : std::to_string(place.asInteger());
  // The space goes only between two names: first name Ann with an empty last name gives Ann.
  s.author = first.empty() || last.empty() ? first + last : first + " " + last;
  return s;
}

std::vector<Story> storiesOf(data::Query& q) {
  std::vector<Story> list;
  q.open();
  for (q.first(); !q.eof(); q.next()) list.push_back(storyOf(q));
  q.close();
  return list;
}

std::optional<long long> storyIdOf(std::string_view text) {
  // A leading zero is refused, so "0" and "07" give nothing and each id has one text form.
  if (text.empty() || text.size() > kMaxStoryIdDigits || text[0] == '0') return std::nullopt;
  long long id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  // Ten digits fit in long long, so this check is exact: 2147483647 passes, 2147483648 gives
  // nothing.
  if (id > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return id;
}

std::optional<long long> storyIdFromPath(std::string_view path) {
  constexpr std::string_view prefix = "/story/";
  if (!path.starts_with(prefix)) return std::nullopt;
  return storyIdOf(path.substr(prefix.size()));
}

std::string storyPath(long long id) { return "/story/" + std::to_string(id); }

std::string sitemapPagePath(std::size_t page) { return "/sitemap-" + std::to_string(page) + ".xml"; }

std::optional<std::size_t> sitemapPageOf(std::string_view path) {
  constexpr std::string_view prefix = "/sitemap-", suffix = ".xml";
  if (!path.starts_with(prefix) || !path.ends_with(suffix)) return std::nullopt;
  // "/sitemap-12.xml" leaves "12", read as 12; nine digits at most keep the sum within size_t.
  std::string_view digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return std::nullopt;
  std::size_t page = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    page = page * 10 + static_cast<std::size_t>(c - '0');
  }
  return page;
}

std::int64_t secondsOf(const std::string& dateTime) {
  std::tm tm{};
  int year, month, day, hour, minute, second;
  char rest;
  // A trailing character fills rest and makes sscanf return 7, so text beyond the seconds gives 0,
  // as does a year before 1970.
  if (std::sscanf(dateTime.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                  &rest) != 6 || year < 1970)
    return 0;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, not local time.
  return static_cast<std::int64_t>(timegm(&tm));
}

Setup loadSetup(data::Connection& connection) {
  data::Query q(connection, "readerSetupQuery",
                {"select sitename, slogan, baseurl, imgFolder", "from setup", "order by setup_id", "limit 1;"},
                {"sitename", "slogan", "baseurl", "imgFolder"});
  Setup setup;
  q.open();
  // With no setup row every field stays empty.
  if (q.recordCount() > 0)
    setup = {q.fieldByName("sitename").asString(), q.fieldByName("slogan").asString(),
             q.fieldByName("baseurl").asString(), q.fieldByName("imgFolder").asString()};
  q.close();
  return setup;
}

std::optional<Story> loadStory(data::Connection& connection, long long id) {
  data::Query q(connection, "readerStoryQuery", storyLines(true, {"where s.story_id=:story_id and " + std::string(kPublished) + ";"}),
                kStoryFields);
  q.setSharedRead();
  q.setInteger("story_id", id);
  std::vector<Story> found = storiesOf(q);
  if (found.empty()) return std::nullopt;
  // The notes come from a second query on the same connection.
  addPictureNotes(connection, found.front());
  return found.front();
}

std::optional<Story> loadStoryForPreview(data::Connection& connection, long long id) {
  // Unlike loadStory, only the trash is excluded, so an inactive story can be previewed.
  data::Query q(connection, "previewStoryQuery", storyLines(true, {"where s.story_id=:story_id and s.trashed_at is null;"}),
                kStoryFields);
  q.setInteger("story_id", id);
  std::vector<Story> found = storiesOf(q);
  if (found.empty()) return std::nullopt;
  addPictureNotes(connection, found.front());
  return found.front();
}

std::vector<Story> loadFeatured(data::Connection& connection) {
  // The front page's order (storyindex); stories sharing a place keep the order of their ids.
  data::Query q(connection, "readerFeaturedQuery",
                storyLines(false, {"where s.type_id=1 and " + std::string(kPublished), "order by s.storyindex, s.story_id;"}),
                kStoryFields);
  q.setSharedRead();
  return storiesOf(q);
}

std::vector<Story> loadLatest(data::Connection& connection, std::size_t limit, std::size_t skip, bool withText) {
  // Ties on created are ordered by id, which gives one fixed order, so consecutive offsets split
  // the same list.
  data::Query q(connection, "readerLatestQuery",
                storyLines(withText, {"where " + std::string(kPublished), "order by s.created desc, s.story_id desc",
                                      "limit :limit offset :skip;"}),
                kStoryFields);
  q.setSharedRead();
  q.setInteger("limit", static_cast<std::int64_t>(limit));
  q.setInteger("skip", static_cast<std::int64_t>(skip));
  return storiesOf(q);
}

std::size_t countActive(data::Connection& connection) {
  data::Query q(connection, "readerActiveCountQuery", {"select count(*) as stories from story s where " + std::string(kPublished) + ";"},
                {"stories"});
  q.open();
  // count(*) always yields one row, so the field is read without checking for one.
  auto count = static_cast<std::size_t>(q.fieldByName("stories").asInteger());
  q.close();
  return count;
}

}  // namespace reader
