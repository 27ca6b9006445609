/*
 * Derives a 2x picture's address from a front image's address and offers both in a srcset.
 * usePictureFolder stores the web path and disk folder that sharpCompanion reads, and a companion
 * is named only when its file exists on disk.
 */
#include "reader/SharpPictures.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "reader/Pages.h"

namespace reader {
namespace {

struct PictureFolder {
  std::string webPath, diskFolder;
};

PictureFolder& folder() {
  static PictureFolder f;
  return f;
}

constexpr std::string_view kFrontSize = "_480x270.";
constexpr std::string_view kSharpSize = "_960x540.";

}  // namespace

void usePictureFolder(const std::string& webPath, const std::string& diskFolder) {
  folder() = {webPath, diskFolder};
}

std::string sharpCompanion(const std::string& frontUrl) {
  const PictureFolder& f = folder();
  if (f.webPath.empty() || !frontUrl.starts_with(f.webPath)) return "";
  const std::string name = frontUrl.substr(f.webPath.size());
  // A bare file name of the folder only: nothing that could lead out of it.
  if (name.empty() || name.find_first_of("/\\%?#") != std::string::npos || name.starts_with(".")) return "";
  const std::size_t at = name.rfind(kFrontSize);
  const std::string_view extension = std::string_view(name).substr(at == std::string::npos ? 0 : at + kFrontSize.size());
  if (at == std::string::npos || (extension != "jpg" && extension != "png")) return "";
  // For "/images/cat_480x270.jpg" under "/images/": at is 3, extension is "jpg", and companion is
  // "cat_960x540.jpg".
  const std::string companion = name.substr(0, at) + std::string(kSharpSize) + std::string(extension);
  std::error_code ec;
  // The error_code form turns a disk error into false, so it yields no companion instead of
  // throwing.
  if (!std::filesystem::is_regular_file(f.diskFolder + companion, ec)) return "";
  return f.webPath + companion;
}

std::string srcsetAttribute(const std::string& frontUrl) {
  const std::string companion = sharpCompanion(frontUrl);
  if (companion.empty()) return "";
  return " srcset=\"" + xmlText(pictureUrl(frontUrl)) + " 1x, " + xmlText(pictureUrl(companion)) + " 2x\"";
}

}  // namespace reader
