/*
 * Holds the site's SQL statements as vectors of text lines, each paired with the column names a
 * reading statement is declared to return. A caller builds a data::Query from a statement's lines,
 * its field list where it has one, and a name used in error messages. Named parameters such as
 * :theme_id must be bound on the query before it is opened or executed.
 */
#pragma once
// The site's statements as its pages and modules hold them, line for line, so that the
// data layer is tried on exactly the text it will run.

#include <string>
#include <vector>

namespace statements {

using Lines = std::vector<std::string>;

// No where clause, so every setup row is returned; the field list names the six columns the
// modules read.
inline const Lines setupQuery{"select *", "from setup;"};
inline const Lines setupFields{"setup_id", "sitename", "slogan", "baseurl", "theme_id", "imgFolder"};

// The caller must bind :theme_id; the tests take it from the setup row's theme_id.
inline const Lines themeQuery{"select *", "from theme", "where theme_id=:theme_id;"};
inline const Lines themeFields{"theme_id",     "title",        "imgLogo80url", "imgLogo50url",
                               "menubgcol",    "menutextcol",  "menuhovercol", "menuFont",
                               "menuLineCol",  "showslogan",   "sloganFont",   "sloganTextcol",
                               "sloganXPos",   "sloganTop",    "siteWidth",    "siteBgCol",
                               "sidePanelCol", "topPanelCol",  "headerBgCol"};

// Only rows with menutype_id 1 are kept; rows sharing a menuindex come back in no fixed order.
inline const Lines menuQuery{"select title, menuindex", "from menu", "where menutype_id=1",
                             "order by menuindex;"};
inline const Lines menuFields{"title", "menuindex"};

// Featured stories must have both type_id 1 and active 1; there is no join with author, so a story
// with an unknown author still appears.
inline const Lines featuredQuery{"select title, frontimg_url, storyindex", "from story",
                                 "where type_id=1", "and active=1", "order by storyindex;"};
inline const Lines featuredFields{"title", "frontimg_url", "storyindex"};

// The comma joins with the where clause drop every story whose author_id or type_id has no match;
// ordering by active puts inactive (0) stories first, then storyindex within each group.
inline const Lines storyQuery{
    "select s.*, concat_ws(' ',a.firstname, a.lastname) as authorname, st.name as storytype",
    "from story s, author a, storytypes st",
    "where s.author_id=a.author_id and s.type_id=st.type_id", "order by active, storyindex;"};
// Listed in the order select * returns story's columns, since the tests compare the result's field
// names to this list exactly.
inline const Lines storyColumns{"story_id",     "type_id",      "storyindex",   "active",
                                "created",      "updated",      "author_id",    "contributor_id",
                                "title",        "shorttext",    "text",         "tags",
                                "frontimg_url", "thumbimg_url", "storyimg_url", "origimg_url",
                                "version",      "updatedby"};

// Appends the two computed columns in the order storyQuery's select list adds them after s.*.
inline Lines storyFields() {
  Lines fields = storyColumns;
  fields.push_back("authorname");
  fields.push_back("storytype");
  return fields;
}

// The test expects the new row to receive max(story_id)+1 despite the 0 given here; type_id is
// fixed at 1, updated at NULL, and version is not listed.
inline const Lines newStoryQuery{
    "insert into story (story_id, type_id, storyindex, active, created, updated, author_id,",
    "contributor_id, title, shorttext, text, tags, frontimg_url, thumbimg_url, storyimg_url,",
    "origimg_url, updatedby)",
    "values(0, 1, :idx, :active, now(), NULL, :author_id, :contrib_id, ",
    ":title, :short, :text, :tags, :fronturl, :thumburl, :storyurl, :origurl, :account);"};

inline const Lines getStoryQuery{"select * from story where story_id=:id;"};

// Sets only the listed columns plus updated; type_id, author_id, contributor_id and created are
// left as they were.
inline const Lines saveStoryQuery{
    "update story set storyindex=:idx, active=:active, updated = now(), ",
    "title=:title, shorttext=:short, text=:text, tags=:tags, frontimg_url=:fronturl, ",
    "thumbimg_url=:thumburl, storyimg_url=:storyurl, origimg_url=:origurl",
    "where story_id=:story_id;"};

}  // namespace statements
