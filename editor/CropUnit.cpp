#include "editor/CropUnit.h"

#include <cstdio>
#include <stdexcept>

#include "editor/CommandButton.h"
#include "editor/PictureLibrary.h"
#include "editor/PictureUpload.h"
#include "imaging/FrontImage.h"
#include "session/MainModule.h"
#include "web/Metrics.h"
#include "web/ScriptText.h"
#include "web/Url.h"

namespace embedded {
extern const char* const cropToolScript;
}

using namespace web;

namespace {

// The script that shows the image at a web path in the crop tool.
std::string imageSourceScript(const std::string& folder, const std::string& fileName) {
  return "imgOriginal.src = \"" + jsStringContent(folder + percentEncode(fileName)) + "\";";
}

// The script that has the crop tool offer libvips' suggested region of the picture at `path`
// when it shows it; one that offers none when there is no picture to look at.
std::string suggestionScript(const std::string& path) {
  const imaging::Format format = imaging::formatFromExtension(path);
  if (format == imaging::Format::Unknown) return "cropSuggest();";
  try {
    const imaging::Rect r = imaging::suggestedRegion(path, format);
    return "cropSuggest(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right - r.left) + ", " + std::to_string(r.bottom - r.top) + ");";
  } catch (const imaging::Error&) {
    // The usual start rectangle is as good a start; the cut reports what is wrong with the picture.
    return "cropSuggest();";
  }
}

// The text of parameter `name` among "name=value" pairs; empty when it is missing.
std::string parameter(const std::vector<std::string>& params, const std::string& name) {
  for (const std::string& pair : params)
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
  return "";
}

}  // namespace

TCropForm::TCropForm() : TWebForm("CropForm") {
  setFormCaption("Crop and save image");
  setClientWidth(1200);
  setClientHeight(441);

  Panel1 = new TWebPanel(this, "Panel1");
  Panel1->setAlign(TAlign::alTop);
  Panel1->setHeight(41);
  lblFIlename = new TWebLabel(Panel1, "lblFIlename");
  lblFIlename->setBounds(20, 5, 540, 16);
  lblFIlename->setCaption("File Name:");
  lblFIlename->setFontHeight(-12);
  btnUpload = commandButton(Panel1, "btnUpload", "Upload Image", 570, 3, 139, 35);
  btnUpload->OnClick = [this](TControl* sender) { btnUploadClick(sender); };
  btnCrop = commandButton(Panel1, "btnCrop", "Accept Image", 715, 3, 142, 35);
  btnCrop->OnClick = [this](TControl* sender) { btnCropClick(sender); };
  btnReset = commandButton(Panel1, "btnReset", "Clear", 967, 3, 112, 35);
  btnReset->OnClick = [this](TControl* sender) { btnResetClick(sender); };
  btnClose = commandButton(Panel1, "btnClose", "Cancel", 1080, 3, 105, 35);
  btnClose->OnClick = [this](TControl* sender) { btnCloseClick(sender); };

  cropFrame = new TWebHTMLFrame(this, "cropFrame");
  cropFrame->setAlign(TAlign::alClient);
  cropFrame->setBounds(0, 41, 1200, 400);
  cropFrame->setHTML(embedded::cropToolScript);
  cropFrame->setClientEvents(
      {"resize=function resize(sender, width, height, oldWidth, oldHeight, eOpts)\n{\n"
       "  if (typeof resizeCropCanvas === \"function\") resizeCropCanvas();\n}"});
  cropFrame->OnAjaxEvent = [this](TControl* sender, const std::string& name,
                                  const std::vector<std::string>& params) {
    cropFrameAjaxEvent(sender, name, params);
  };

  imgUpload = new TWebFileUpload(this, "imgUpload");
  // The upload dialog keeps the framework's texts ("Upload", "Browse...", "Please Select a File", ...).
  imgUpload->OnCompleted = [this](TControl* sender, UploadedFile& file) {
    imgUploadCompleted(sender, file);
  };

  OnShow = [this](TControl* sender) { FormShow(sender); };
}

void TCropForm::FormShow(TControl* Sender) {
  setHeight(479);
  setWidth(1216);
  DestName.clear();
  uploadedHere_.clear();
  btnCrop->setEnabled(false);
}

void TCropForm::ShowPicture(const std::string& fileName, std::function<void(TWebForm*, int)> finished) {
  ShowModal(std::move(finished));
  showFile(fileName);
}

void TCropForm::btnUploadClick(TControl* Sender) { imgUpload->Execute(); }

void TCropForm::imgUploadCompleted(TControl* Sender, UploadedFile& AStream) {
  std::optional<std::string> stored = storeUploadedPicture(AStream);
  if (!stored) return;
  std::string fileName = *stored;
  // A picture the library has already is used from there: the site keeps it once.
  std::optional<LibraryPicture> known;
  try {
    known = libraryCopyOf(MainModule().sqldb, imageFolderOnDisk(), fileName);
  } catch (const imaging::Error& failed) {
    throw std::runtime_error(withoutDataFolder(failed.what()));
  }
  if (known) {
    std::remove((imageFolderOnDisk() + fileName).c_str());
    fileName = known->file;
  } else {
    uploadedHere_.push_back(fileName);
  }
  // Where the server keeps its pictures is none of the browser's business.
  ShowMessage(known ? "The library has this picture already, as " + fileName + "."
                    : "File " + fileName + " uploaded.");
  showFile(fileName);
}

void TCropForm::showFile(const std::string& fileName) {
  DestFolder = imageFolderOnDisk();
  DestName = DestFolder + fileName;
  lblFIlename->setCaption("File Name: " + fileName);
  btnCrop->setEnabled(true);
  AddJS(suggestionScript(DestName));
  AddJS(imageSourceScript(MainModule().imgFolder, fileName));
}

void TCropForm::forgetUploads(const std::string& keep) {
  data::Connection& db = MainModule().sqldb;
  for (const std::string& name : uploadedHere_) {
    if (name == keep || libraryPictureByFile(db, name) || storiesUsePicture(db, name)) continue;
    std::remove((imageFolderOnDisk() + name).c_str());
  }
  uploadedHere_.clear();
}

void TCropForm::btnCropClick(TControl* Sender) { AddJS("getCropData()"); }

void TCropForm::cropFrameAjaxEvent(TControl* Sender, const std::string& EventName,
                                   const std::vector<std::string>& Params) {
  if (EventName != "cropData") return;
  const std::string texts[5] = {parameter(Params, "x"), parameter(Params, "y"), parameter(Params, "w"),
                                parameter(Params, "h"), parameter(Params, "a")};
  float values[5];
  for (int i = 0; i < 5; ++i) values[i] = imaging::parseCropValue(texts[i]);
  const std::string valuesMessage = texts[0] + "-" + texts[1] + "-" + texts[2] + "-" + texts[3] + "-" + texts[4];

  bool complete = !DestName.empty();
  for (float value : values) complete = complete && value != -1;
  if (!complete) {
    ShowMessage(valuesMessage);
    return;
  }

  imaging::Format format = imaging::formatFromExtension(DestName);
  if (format == imaging::Format::Unknown) {
    ShowMessage("Uknown file extension");
    return;
  }

  imaging::Rect srcRect = imaging::sourceRect(values[0], values[1], values[2], values[3], values[4]);
  std::string frontImage = imaging::frontImagePath(DestName, format);
  try {
    imaging::cutFrontImageAndCompanion(DestName, format, srcRect, frontImage);
  } catch (const imaging::EmptyRegion&) {
    ShowMessage(valuesMessage);
    return;
  } catch (const imaging::Error& failed) {
    throw std::runtime_error(withoutDataFolder(failed.what()));
  }
  Metrics::process().counter("quorvel_front_images_cut_total", "Front images cut from uploads").add();
  // The picture the front image was cut from joins the library; the other uploads of this
  // showing were tried and left.
  const std::string source = DestName.substr(DestFolder.size());
  try {
    // Kept under another name when the same bytes arrived meanwhile.
    DestName = DestFolder + keepInLibrary(MainModule().sqldb, DestFolder, source, MainModule().signedIn.accountId).file;
  } catch (const imaging::Error& failed) {
    throw std::runtime_error(withoutDataFolder(failed.what()));
  }
  forgetUploads(source);
  // The story editor that opened this window takes newFileName and DestName when it closes.
  newFileName = frontImage;
  setModalResult(mrOk);
}

void TCropForm::btnResetClick(TControl* Sender) {
  AddJS("cropSuggest();");
  AddJS(imageSourceScript(MainModule().imgFolder, "upload.png"));
  btnCrop->setEnabled(false);
}

// A cancelled crop leaves nothing behind: the uploads made for it go at once.
void TCropForm::btnCloseClick(TControl* Sender) {
  forgetUploads("");
  setModalResult(mrCancel);
}

TCropForm* CropForm() { return Session::current().formInstance<TCropForm>(); }
