#pragma once
// Small images made on the spot with libvips, and a private folder to put them in.

#include "imaging/FrontImage.h"

#include <vips/vips8>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

class Folder {
public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-imaging-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
  }

private:
  std::filesystem::path path_;
};

using Pixel = std::array<std::uint8_t, 4>;
using Painter = std::function<Pixel(int x, int y)>;

// Paints width x height pixels of `bands` bands and saves them by the file's extension, with an
// EXIF orientation tag when `orientation` is not 0.
inline void writeImage(const std::string& path, int width, int height, int bands, const Painter& paint,
                       int orientation = 0) {
  imaging::initialise();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Pixel p = paint(x, y);
      for (int b = 0; b < bands; ++b) data[(static_cast<std::size_t>(y) * width + x) * bands + b] = p[b];
    }
  vips::VImage image =
      vips::VImage::new_from_memory(data.data(), data.size(), width, height, bands, VIPS_FORMAT_UCHAR);
  image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  if (orientation) image.set("orientation", orientation);
  image.write_to_file(path.c_str());
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline vips::VImage read(const std::string& path) {
  return vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
}

inline std::vector<double> at(const vips::VImage& image, int x, int y) { return image.getpoint(x, y); }

constexpr Pixel red{220, 30, 30, 255}, green{30, 200, 30, 255}, blue{30, 30, 220, 255}, white{235, 235, 235, 255};

// Which colour lies where in the upright picture: four quadrants, so that any turn or mirror
// moves a colour to a corner where it does not belong.
inline Pixel quadrant(int x, int y, int width, int height) {
  const bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? white : blue) : (right ? green : red);
}

// Within what JPEG and resampling leave of a colour.
inline void expectColour(const std::vector<double>& got, const Pixel& want, const std::string& where) {
  for (int b = 0; b < 3; ++b) EXPECT_NEAR(got[b], want[b], 40) << where << " band " << b;
}

}  // namespace fixtures
