/*
 * Keeps and reads story versions. keepRevision copies the live story row into story_revision.
 * listVersions, the versionListLines/Fields pair with versionHeader, and loadVersion read the live
 * story as revision id 0 alongside the kept revisions. readHeader fills the header fields that
 * both the list path and the full load share, and loadVersion adds the content fields on top.
 */
#include "editor/Revisions.h"

#include "data/Query.h"

namespace {

// The query's current row must carry the six header columns under these names; the list statement
// and both loadVersion statements alias them this way.
void readHeader(const data::Query& q, StoryVersion& v) {
  v.revisionId = q.fieldByName("revision_id").asInteger();
  v.version = q.fieldByName("version").asInteger();
  v.savedBy = q.fieldByName("savedby").asString();
  v.saved = q.fieldByName("saved").asString();
  v.replacedBy = q.fieldByName("replacedby").asString();
  v.replaced = q.fieldByName("replaced").asString();
}

}  // namespace

std::string StoryVersion::name() const {
  // A revisionId of 0 marks the live story, so version 4 saved by "A" at time T reads "Version 4
  // (now), A, T"; empty parts are left out.
  std::string out = "Version " + std::to_string(version) + (revisionId == 0 ? " (now)" : "");
  if (!savedBy.empty()) out += ", " + savedBy;
  if (!saved.empty()) out += ", " + saved;
  return out;
}

void keepRevision(data::Connection& db, long long storyId, long long account) {
  // A single insert-select copies the row as it stands. saved takes updated, or created when
  // updated is null, savedby takes updatedby, and replaced is now(). With no story row for the id,
  // nothing is inserted.
  data::Query keep(db, "keepRevisionQuery",
                   {"insert into story_revision (story_id, version, saved, savedby, replaced, replacedby,",
                    "type_id, storyindex, active, author_id, contributor_id, section_id, title, shorttext, text,",
                    "textformat, tags, frontimg_url, thumbimg_url, storyimg_url, origimg_url, picture_id)",
                    "select story_id, version, coalesce(updated, created), updatedby, now(), :account,",
                    "type_id, storyindex, active, author_id, contributor_id, section_id, title, shorttext, text,",
                    "textformat, tags, frontimg_url, thumbimg_url, storyimg_url, origimg_url, picture_id",
                    "from story where story_id=:id;"});
  keep.setInteger("id", storyId);
  // An account of 0 is stored as null, not 0.
  if (account != 0) keep.setInteger("account", account);
  else keep.setNull("account");
  keep.execSQL();
}

const std::vector<std::string>& versionListLines() {
  // The first branch is the live story as revision 0, and union all adds its kept revisions.
  // Ordering by revision_id=0 desc puts the live row first, then revisions by highest revision_id.
  static const std::vector<std::string> lines = {
      "select 0 as revision_id, s.version, coalesce(a.displayname, '') as savedby,",
      "coalesce(s.updated, s.created) as saved, '' as replacedby, null as replaced",
      "from story s left join account a on a.account_id=s.updatedby where s.story_id=:id",
      "union all",
      "select r.revision_id, r.version, coalesce(a.displayname, ''), r.saved,",
      "coalesce(b.displayname, ''), r.replaced",
      "from story_revision r left join account a on a.account_id=r.savedby",
      "left join account b on b.account_id=r.replacedby where r.story_id=:id",
      "order by revision_id=0 desc, revision_id desc;"};
  return lines;
}

const std::vector<std::string>& versionListFields() {
  // These names match the select's aliases; the grid columns and readHeader read fields by them.
  static const std::vector<std::string> fields = {"revision_id", "version", "savedby", "saved", "replacedby",
                                                  "replaced"};
  return fields;
}

StoryVersion versionHeader(const data::Query& query) {
  StoryVersion v;
  readHeader(query, v);
  return v;
}

std::vector<StoryVersion> listVersions(data::Connection& db, long long storyId) {
  data::Query q(db, "listRevisionsQuery", versionListLines(), versionListFields());
  q.setInteger("id", storyId);
  q.open();
  std::vector<StoryVersion> out;
  // Only header fields are read; title, text and images stay empty.
  for (q.first(); !q.eof(); q.next()) out.push_back(versionHeader(q));
  q.close();
  return out;
}

StoryVersion loadVersion(data::Connection& db, long long storyId, long long revisionId) {
  StoryVersion v;
  std::vector<std::string> lines;
  // Both statements use :id and :revision, so the bindings that follow are the same whichever one
  // is chosen.
  if (revisionId == 0)
    lines = {"select 0 as revision_id, s.version, coalesce(a.displayname, '') as savedby,",
             "coalesce(s.updated, s.created) as saved, '' as replacedby, '' as replaced,",
             "s.title, s.shorttext, s.text, s.tags, s.frontimg_url, s.thumbimg_url, s.storyimg_url, s.origimg_url",
             "from story s left join account a on a.account_id=s.updatedby",
             "where s.story_id=:id and :revision=0;"};
  else
    lines = {"select r.revision_id, r.version, coalesce(a.displayname, '') as savedby, r.saved,",
             "coalesce(b.displayname, '') as replacedby, r.replaced,",
             "r.title, r.shorttext, r.text, r.tags, r.frontimg_url, r.thumbimg_url, r.storyimg_url, r.origimg_url",
             "from story_revision r left join account a on a.account_id=r.savedby",
             "left join account b on b.account_id=r.replacedby",
             "where r.story_id=:id and r.revision_id=:revision;"};
  data::Query q(db, "loadRevisionQuery", lines);
  q.setInteger("id", storyId);
  q.setInteger("revision", revisionId);
  q.open();
  // With no row, v keeps its defaults: revision 0, version 0 and empty strings. The restore
  // callback relies on revisionId 0 to detect this.
  if (q.hasRow()) {
    readHeader(q, v);
    v.title = q.fieldByName("title").asString();
    v.shortText = q.fieldByName("shorttext").asString();
    v.text = q.fieldByName("text").asString();
    v.tags = q.fieldByName("tags").asString();
    v.frontImage = q.fieldByName("frontimg_url").asString();
    v.thumbImage = q.fieldByName("thumbimg_url").asString();
    v.storyImage = q.fieldByName("storyimg_url").asString();
    v.originalImage = q.fieldByName("origimg_url").asString();
  }
  q.close();
  return v;
}
