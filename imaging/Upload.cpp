// Checking and storing uploads: the bytes must be the picture the name says, and the name
// must be one no other file, nor any front image, has or will have.
#include "imaging/Upload.h"

#include "imaging/AtomicFile.h"

#include <vips/vips8>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

namespace imaging {
namespace {

constexpr std::string_view jpegSignature("\xFF\xD8\xFF", 3);
constexpr std::string_view pngSignature("\x89PNG\r\n\x1A\n", 8);

bool startsWithSignature(const std::string& path, Format format) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("Cannot read \"" + path + "\": " + std::strerror(errno));
  char head[8];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view signature = format == Format::Jpeg ? jpegSignature : pngSignature;
  return std::string_view(head, got).starts_with(signature);
}

// Every name in the folder, with the front image names each upload there would be cut to.
std::unordered_set<std::string> namesTakenIn(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw Error("Cannot read folder \"" + folder + "\": " + std::strerror(errno));
  std::unordered_set<std::string> taken;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    taken.insert(name);
    if (const Format format = uploadFormat(name); format != Format::Unknown) {
      taken.insert(frontImagePath(name, format));
      taken.insert(sharpImagePath(name, format));
    }
  }
  ::closedir(dir);
  return taken;
}

}  // namespace

bool holdsPicture(const std::string& path, Format format) {
  if (format == Format::Unknown || !startsWithSignature(path, format)) return false;
  initialise();
  try {
    // Loading is lazy: this reads the header, with the decoder of the one format allowed.
    auto* options = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR);
    const vips::VImage image = format == Format::Jpeg ? vips::VImage::jpegload(path.c_str(), options)
                                                      : vips::VImage::pngload(path.c_str(), options);
    return image.width() > 0 && image.height() > 0;
  } catch (const vips::VError&) {
    return false;
  }
}

std::string storeUpload(const std::string& source, const std::string& folder, const std::string& name) {
  const Format format = uploadFormat(name);
  if (format == Format::Unknown) throw Error("\"" + name + "\" is no JPEG or PNG name");
  // The copy, which may be large, is written before the claim, outside the lock.
  PendingFile copy(source, folder + name);
  // The scan and the claim go together: another session of this server claiming "a.jpeg"
  // while this one claims "a.jpg" would otherwise share one front image with it.
  static std::mutex claiming;
  std::lock_guard lock(claiming);
  const std::unordered_set<std::string> taken = namesTakenIn(folder);
  constexpr int tries = 10000;
  for (int number = 0; number < tries; ++number) {
    const std::string candidate = numberedName(name, number);
    if (taken.contains(candidate) || taken.contains(frontImagePath(candidate, format)) ||
        taken.contains(sharpImagePath(candidate, format)))
      continue;
    // A file that appeared since the scan (from outside this server) keeps its name too.
    if (copy.placeAs(folder + candidate)) return candidate;
  }
  throw Error("Cannot store \"" + folder + name + "\": " + std::to_string(tries) + " names like it are taken");
}

}  // namespace imaging
