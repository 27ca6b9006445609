#pragma once
// The revisions of a story: every earlier version newest first with who saved it and when,
// what changed between any two, and one of them restored. Restoring hands the chosen version
// back to the story editor that opened the window, which saves it as a new version.

#include <functional>
#include <string>
#include <vector>

#include "editor/Revisions.h"
#include "session/QueryTableModel.h"
#include "web/Form.h"

class TRevisionsForm : public web::TWebForm {
public:
  TRevisionsForm();

  web::TWebPanel* panTop;
  web::TWebLabel* lblStory;
  web::TWebSpeedButton* btnRestore;
  web::TWebSpeedButton* btnClose;
  web::TWebDBGrid* grid;
  web::TWebPanel* panCompare;
  web::TWebLabel* lblFrom;
  web::TWebComboBox* cbFrom;
  web::TWebLabel* lblTo;
  web::TWebComboBox* cbTo;
  web::TWebSpeedButton* btnCompare;
  web::TWebHTMLFrame* frDiff;

  // Lists story `storyId`'s versions. mrOk: `restored` holds the version to save again.
  void Show(long long storyId, std::function<void(web::TWebForm*, int)> finished);
  StoryVersion restored;

  void btnCompareClick(web::TControl* Sender);
  void btnRestoreClick(web::TControl* Sender);

private:
  // Whether the signed-in person may see this story's revisions; says why not when refused.
  bool mayRead();
  long long storyId_ = 0;
  std::vector<StoryVersion> versions_;
  data::Query listQuery_;
  QueryTableModel model_;
};

TRevisionsForm* RevisionsForm();
