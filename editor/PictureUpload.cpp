#include "editor/PictureUpload.h"

#include <stdexcept>

#include "imaging/Upload.h"
#include "session/MainModule.h"

using namespace web;

std::string imageFolderOnDisk() {
  const std::string& imgFolder = MainModule().imgFolder;
  std::string folder = imgFolder.size() >= 2 ? imgFolder.substr(1, imgFolder.size() - 2) : "";
  return MainModule().settings.dataPath + folder + "/";
}

std::string withoutDataFolder(const std::string& text) {
  const std::string& folder = MainModule().settings.dataPath;
  if (folder.empty()) return text;
  std::string shown = text;
  for (std::size_t at; (at = shown.find(folder)) != std::string::npos;) shown.erase(at, folder.size());
  return shown;
}

std::optional<std::string> storeUploadedPicture(UploadedFile& upload) {
  std::string fileName;
  try {
    fileName = imaging::uploadFileName(upload.clientName);
  } catch (const imaging::Error& refused) {
    ShowMessage(refused.what());
    return std::nullopt;
  }
  // The image folder is served from the site's own address: anything but a picture there
  // (a page, an SVG, a script behind a picture's first bytes) would run as the site.
  const imaging::Format format = imaging::uploadFormat(fileName);
  if (format == imaging::Format::Unknown) {
    ShowMessage("Only JPEG and PNG pictures can be uploaded (.jpg, .jpeg, .png).");
    return std::nullopt;
  }
  if (!imaging::holdsPicture(upload.tempPath, format)) {
    ShowMessage("“" + fileName + "” is not a " + (format == imaging::Format::Jpeg ? "JPEG" : "PNG") + " picture.");
    return std::nullopt;
  }
  // Another story's picture or a logo may have this name: the upload takes the next free
  // one ("logo80-1.png") rather than replacing it for every visitor.
  try {
    return imaging::storeUpload(upload.tempPath, imageFolderOnDisk(), fileName);
  } catch (const imaging::Error& failed) {
    throw std::runtime_error(withoutDataFolder(failed.what()));
  }
}
