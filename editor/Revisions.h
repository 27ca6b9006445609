#pragma once
// Earlier versions of stories: each save keeps the version it replaces, with who saved that
// version and when, and who replaced it and when.

#include <string>
#include <vector>

#include "data/Connection.h"
#include "data/Query.h"

// A story's content as it stands now or as an earlier save left it.
struct StoryVersion {
  long long revisionId = 0;  // 0: the story as it is now
  long long version = 0;
  std::string savedBy;       // display name; "" when nobody known
  std::string saved;         // "YYYY-MM-DD hh:mm:ss"
  std::string replacedBy;
  std::string replaced;
  std::string title, shortText, text, tags;
  std::string frontImage, thumbImage, storyImage, originalImage;
  // "Version 4 (now), Edd Editor, 2026-12-13 10:02:11": how lists name it.
  std::string name() const;
};

// Copies story `storyId` as it is into its revisions, replaced now by `account` (0: nobody
// signed in). Call it inside the transaction of the save that replaces it, after the row is
// locked, so that the copy and the update stand or fall together.
void keepRevision(data::Connection& db, long long storyId, long long account);

// The story as it is now, then its revisions newest first (no text: see loadVersion).
std::vector<StoryVersion> listVersions(data::Connection& db, long long storyId);
// The statement listVersions reads (parameter :id, the story), for a grid to show, and the
// version in its current row.
const std::vector<std::string>& versionListLines();
const std::vector<std::string>& versionListFields();
StoryVersion versionHeader(const data::Query& query);
// One version of the story with all its fields; revisionId 0 is the story now. A revision of
// another story, or none, reads as an empty version 0.
StoryVersion loadVersion(data::Connection& db, long long storyId, long long revisionId);
