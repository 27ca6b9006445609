// Front-image cutting speed and memory: run by bench/crop.sh, which compares it with
// vipsthumbnail and ImageMagick on the same photo.
//
//   crop_bench make <photo.jpg> [width height]   writes a photo-like JPEG test image
//   crop_bench cut <photo.jpg> <folder> [runs]   cuts it in-process, prints the median time
//   crop_bench once <photo.jpg> <folder>         cuts it once, for timing a whole process
#include "imaging/FrontImage.h"

#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using vips::VImage;

// Smooth shapes with sensor-like noise: compresses and decodes like a photo, unlike a flat
// colour (too easy) or pure noise (too hard).
void makePhoto(const std::string& path, int width, int height) {
  const VImage xy = VImage::xyz(width, height);
  const VImage x = xy[0], y = xy[1];
  const VImage r = (x * (255.0 / width));
  const VImage g = (y * (255.0 / height));
  const VImage b = ((x * 0.013).sin() * (y * 0.009).cos()) * 100 + 128;
  const VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 12.0));
  VImage photo = (r.bandjoin(g).bandjoin(b) + noise).cast(VIPS_FORMAT_UCHAR);
  photo = photo.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  photo.jpegsave(path.c_str(), VImage::option()->set("Q", 90));
}

// The 16:9 band across the whole width, as the crop tool's rectangle would choose it.
imaging::Rect wideBand(const std::string& path) {
  const VImage header = VImage::new_from_file(path.c_str());
  const long long w = header.width(), h = header.height();
  const long long bandH = std::llround(w * 270.0 / 480.0);
  const long long top = (h - bandH) / 2;
  return {0, top, w, top + bandH};
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int usage() {
  std::fprintf(stderr,
               "usage: crop_bench make <photo.jpg> [width height]\n"
               "       crop_bench cut <photo.jpg> <folder> [runs]\n"
               "       crop_bench once <photo.jpg> <folder>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1], source = argv[2];
  try {
    imaging::initialise();
    if (command == "make") {
      const int width = argc > 4 ? std::atoi(argv[3]) : 6000;
      const int height = argc > 4 ? std::atoi(argv[4]) : 4000;
      makePhoto(source, width, height);
      return 0;
    }
    if (argc < 4) return usage();
    const std::string dest = std::string(argv[3]) + "/front_480x270.jpg";
    const imaging::Rect region = wideBand(source);
    if (command == "once") {
      imaging::cutFrontImage(source, imaging::Format::Jpeg, region, dest);
      return 0;
    }
    if (command != "cut") return usage();
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 9;
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      imaging::cutFrontImage(source, imaging::Format::Jpeg, region, dest);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("region %lld,%lld-%lld,%lld runs %d median_ms %.2f min_ms %.2f max_ms %.2f peak_rss_kb %ld\n",
                region.left, region.top, region.right, region.bottom, runs, ms[ms.size() / 2], ms.front(),
                ms.back(), peakKilobytes());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crop_bench: %s\n", e.what());
    return 1;
  }
}
