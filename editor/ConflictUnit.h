#pragma once
// The question a story editor asks when somebody else saved the story since it was opened:
// see their version, overwrite it, or keep editing. Nothing is lost either way: their version
// stays until Overwrite, and the editor's own text stays in the story editor.

#include <functional>
#include <string>

#include "web/Form.h"

class TConflictForm : public web::TWebForm {
public:
  TConflictForm();

  web::TWebLabel* lblWho;
  web::TWebLabel* lblYours;
  web::TWebMemo* meTheirs;
  web::TWebSpeedButton* btnSee;
  web::TWebSpeedButton* btnOverwrite;
  web::TWebSpeedButton* btnKeep;

  // Shows `what` happened; `theirs` is their title and texts. The opener learns the answer
  // through `answered`: mrOk overwrite, mrCancel keep editing.
  void Ask(const std::string& what, const std::string& theirs, std::function<void(web::TWebForm*, int)> answered);

  void btnSeeClick(web::TControl* Sender);
  void btnOverwriteClick(web::TControl* Sender);
  void btnKeepClick(web::TControl* Sender);
};

TConflictForm* ConflictForm();
