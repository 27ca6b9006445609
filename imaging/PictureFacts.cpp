/*
 * Works out what the picture library keeps about a stored picture: a SHA-256 digest read in 64 KiB
 * blocks through libsodium, the shown size from the header alone, and a small upright JPEG copy.
 * pictureSize and writeThumbnail both open the file with header(), which starts libvips and uses
 * only the decoder of the given format. writeThumbnail checks the pixel limit through pictureSize
 * before anything is decoded, and libvips errors come back as Error naming the file.
 */
#include "imaging/PictureFacts.h"

#include "imaging/AtomicFile.h"

#include <sodium.h>
#include <vips/vips8>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

std::string fileDigest(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Error("Cannot read \"" + path + "\": " + std::strerror(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close() may change it.
      const int error = errno;
      ::close(fd);
      throw Error("Cannot read \"" + path + "\": " + std::strerror(error));
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  // Two lower-case digits per byte plus the terminating nul: 32 bytes need 65 chars.
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

namespace {

vips::VImage header(const std::string& path, Format format) {
  initialise();
  auto* options = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR);
  if (format == Format::Jpeg) return vips::VImage::jpegload(path.c_str(), options);
  if (format == Format::Png) return vips::VImage::pngload(path.c_str(), options);
  throw Error("\"" + path + "\" is no JPEG or PNG picture");
}

}  // namespace

PictureSize pictureSize(const std::string& path, Format format) {
  struct stat st {};
  // stat() supplies the file's length and reports a missing file with the system's reason.
  if (::stat(path.c_str(), &st) != 0) throw Error("Cannot read \"" + path + "\": " + std::strerror(errno));
  try {
    const vips::VImage image = header(path, format);
    int width = image.width(), height = image.height();
    // With no orientation tag the picture counts as upright; for 5 to 8, a 4000×3000 stored
    // picture is shown 3000×4000.
    const int orientation = image.get_typeof(VIPS_META_ORIENTATION) ? image.get_int(VIPS_META_ORIENTATION) : 1;
    if (orientation >= 5 && orientation <= 8) std::swap(width, height);
    return {width, height, static_cast<std::uint64_t>(st.st_size)};
  } catch (const vips::VError& e) {
    throw Error("Cannot read the picture \"" + path + "\": " + e.what());
  }
}

void writeThumbnail(const std::string& source, Format format, const std::string& dest) {
  const PictureSize size = pictureSize(source, format);
  // The 64-bit product cannot overflow, where 50000×50000 in int would.
  if (static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) > maxImagePixels())
    throw Error("\"" + source + "\" has more pixels than the limit of " + std::to_string(maxImagePixels()));
  try {
    // thumbnail() shrinks JPEGs on load and turns the picture upright by its EXIF orientation.
    vips::VImage small = vips::VImage::thumbnail(
        source.c_str(), kThumbWidth,
        vips::VImage::option()->set("height", kThumbHeight)->set("size", VIPS_SIZE_DOWN));
    // JPEG has no alpha, so transparency is flattened onto white.
    if (small.has_alpha()) small = small.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    void* bytes = nullptr;
    std::size_t length = 0;
    small.write_to_buffer(".jpg", &bytes, &length, vips::VImage::option()->set("Q", 80)->set("strip", true));
    try {
      writeFileAtomically(dest, bytes, length);
    } catch (...) {
      g_free(bytes);
      throw;
    }
    g_free(bytes);
  } catch (const vips::VError& e) {
    throw Error("Cannot make a small copy of \"" + source + "\": " + e.what());
  }
}

// Appending rather than replacing keeps "a.png" and "a.jpg" apart.
std::string thumbnailName(const std::string& fileName) { return fileName + ".jpg"; }

}  // namespace imaging
