#pragma once
// The picture library window: the site's pictures as small copies, newest first, a page at a
// time, with search; an editor uploads a picture, writes its caption, credit and alt text,
// and hands one back to the story editor for one of three uses.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/PictureLibrary.h"
#include "web/Form.h"

class TLibraryForm : public web::TWebForm {
public:
  TLibraryForm();

  // What the opener is to do with the picture chosen (`chosen`) when the window closes with mrOk.
  enum class Use { storyPicture, frontImageSource, inText };

  web::TWebPanel* panTop;
  web::TWebLabel* lblSearch;
  web::TWebEdit* edSearch;
  web::TWebSpeedButton* btnSearch;
  web::TWebSpeedButton* btnNewer;
  web::TWebSpeedButton* btnOlder;
  web::TWebSpeedButton* btnUpload;
  web::TWebSpeedButton* btnClose;
  web::TWebHTMLFrame* thumbsFrame;
  web::TWebLabel* lblPicture;  // the chosen picture's file name
  web::TWebLabel* lblSize;     // ... its size, when and by whom it was uploaded
  web::TWebLabel* lblCaption;
  web::TWebEdit* edCaption;
  web::TWebLabel* lblCredit;
  web::TWebEdit* edCredit;
  web::TWebLabel* lblAlt;
  web::TWebEdit* edAlt;
  web::TWebSpeedButton* btnSaveTexts;
  web::TWebSpeedButton* btnStory;
  web::TWebSpeedButton* btnFront;
  web::TWebSpeedButton* btnText;
  web::TWebSpeedButton* btnDelete;
  web::TWebFileUpload* picUpload;

  std::optional<LibraryPicture> chosen;
  Use use = Use::storyPicture;

  // Shows the library; `caption` says what the editor came for.
  void Choose(const std::string& caption, std::function<void(web::TWebForm*, int)> finished);

  // Pictures on one page of the list.
  static constexpr std::size_t kPageSize = 12;

private:
  void showPage();
  void select(long long id);
  void showChosen();
  void searchClick();
  void uploadCompleted(web::UploadedFile& file);
  void saveTexts();
  void hand(Use how);
  void deleteClick();
  void frameEvent(const std::string& name, const std::vector<std::string>& params);

  std::string search_;
  std::size_t skip_ = 0;
  bool more_ = false;
};

TLibraryForm* LibraryForm();
