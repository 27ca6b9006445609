#pragma once
// The content editor's tabs Top Section, Middle Section and Bottom Section: what each of the
// three rows below the front page's ticker shows (a story type or a section, newest first)
// and the stories pinned to the front of it.

#include <optional>
#include <string>
#include <vector>

#include "data/Query.h"
#include "web/Control.h"

class TFrontRowTab {
public:
  // The tab for row `row` (1 top, 2 middle, 3 bottom) on `sheet`.
  TFrontRowTab(web::TControl* sheet, int row);

  web::TWebComboBox* cbShows;
  web::TWebEdit* edPinned;
  web::TWebSpeedButton* btnSave;
  data::Query choicesQuery;
  data::Query rowQuery;
  data::Query saveRowQuery;
  data::Query storyExistsQuery;

  void load();
  void btnSaveClick();

  // What each item of cbShows stands for: ("none", 0), ("type", id), ("section", id).
  std::vector<std::pair<std::string, long long>> choices;

private:
  int row_;
};

// The story ids in a pinned list ("7, 12"): digits separated by commas and blanks; nothing
// when the text holds anything else or more than `most` ids.
std::optional<std::vector<long long>> pinnedIds(const std::string& text, std::size_t most);
