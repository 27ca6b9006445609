#pragma once
// The trash: stories deleted from the story list, with who deleted them and when. Restore
// takes one back as a draft; Delete for Good removes it and its earlier versions. The server
// empties the trash of stories older than QUORVEL_TRASH_DAYS days by itself.

#include <functional>

#include "data/Query.h"
#include "session/QueryTableModel.h"
#include "web/Form.h"

class TTrashForm : public web::TWebForm {
public:
  TTrashForm();

  web::TWebPanel* panButtons;
  web::TWebSpeedButton* btnRestore;
  web::TWebSpeedButton* btnPurge;
  web::TWebSpeedButton* btnClose;
  web::TWebLabel* lblAbout;
  web::TWebDBGrid* grid;
  data::Query trashQuery;
  QueryTableModel model;

  // The opener learns through `closed` when the window closes.
  void ShowTrash(std::function<void(web::TWebForm*, int)> closed);
  void btnRestoreClick(web::TControl* Sender);
  void btnPurgeClick(web::TControl* Sender);
  void btnCloseClick(web::TControl* Sender);

private:
  // Editors: any story in the trash; a writer: their own story that they deleted.
  bool mayTouch(long long id);
  void reload();
};

TTrashForm* TrashForm();
