#pragma once
// What changed between two versions of a story, field by field, as HTML to read: the title,
// short text and tags side by side, the text as a line diff, and the pictures by file.
// Every piece of story content in it is escaped.

#include <string>
#include <vector>

#include "editor/Revisions.h"

// One line of a line diff: kept in both, only in the older, or only in the newer.
struct DiffLine {
  enum Kind { same, removed, added } kind;
  std::string text;
};

// The lines of `older` and `newer` in order, with the fewest removed and added lines; texts
// too long to compare line by line read as all of one removed and all of the other added.
std::vector<DiffLine> lineDiff(const std::string& older, const std::string& newer);

// The changes from `older` to `newer`, as an HTML fragment.
std::string differenceHtml(const StoryVersion& older, const StoryVersion& newer);
