#pragma once
// The crop window: an uploaded image is cut in the browser's crop tool to the story's
// 480 × 270 front image.

#include <functional>
#include <string>
#include <vector>

#include "web/Form.h"

class TCropForm : public web::TWebForm {
public:
  TCropForm();

  web::TWebPanel* Panel1;
  web::TWebLabel* lblFIlename;
  web::TWebSpeedButton* btnUpload;
  web::TWebSpeedButton* btnCrop;
  web::TWebSpeedButton* btnReset;
  web::TWebSpeedButton* btnClose;
  web::TWebHTMLFrame* cropFrame;
  web::TWebFileUpload* imgUpload;

  std::string DestFolder;
  std::string DestName;
  std::string newFileName;

  // Opens the window on a picture already in the image folder (a library picture) rather
  // than on an upload.
  void ShowPicture(const std::string& fileName, std::function<void(web::TWebForm*, int)> finished);

  void FormShow(web::TControl* Sender);
  void btnUploadClick(web::TControl* Sender);
  void imgUploadCompleted(web::TControl* Sender, web::UploadedFile& AStream);
  void btnCropClick(web::TControl* Sender);
  void cropFrameAjaxEvent(web::TControl* Sender, const std::string& EventName,
                          const std::vector<std::string>& Params);
  void btnResetClick(web::TControl* Sender);
  void btnCloseClick(web::TControl* Sender);

private:
  void showFile(const std::string& fileName);
  // Removes the uploads of this showing but `keep`, unless the library or a story has them.
  void forgetUploads(const std::string& keep);
  std::vector<std::string> uploadedHere_;  // file names uploaded in this showing
};

TCropForm* CropForm();
