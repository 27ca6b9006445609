#pragma once
// Preview: a link to a story that readers cannot see yet, signed by the site and good for the
// hours the site allows (QUORVEL_PREVIEW_HOURS); the editor opens it or sends it to somebody
// without an account. It never shows a story in the trash or one that is gone.

#include <string>

#include "web/Form.h"

class TPreviewForm : public web::TWebForm {
public:
  TPreviewForm();

  web::TWebLabel* lblWhat;
  web::TWebLabel* lblWho;
  web::TWebEdit* edLink;
  web::TWebHTMLFrame* frOpen;
  web::TWebSpeedButton* btnClose;

  // Makes a fresh link for story `id` and shows it.
  void ShowPreview(int id, const std::string& title);
  void btnCloseClick(web::TControl* Sender);
};

TPreviewForm* PreviewForm();
