// What compressing an answer costs at each gzip level, and what it saves: each file given is
// compressed with the server's own gzipCompress at levels 1 to 9 (or those named), and the
// median time of one compression and the compressed size are printed, one line per level.
//
//   gzip_levels [--levels 1,4,9] [--rounds 200] file...
//
// The times move with what else the machine does; the ratios between levels measured in one
// run hold better, and under `valgrind --tool=callgrind` (with --rounds 1 and one level) the
// instruction counts are the same on any load.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "web/HttpText.h"

int main(int argc, char** argv) {
  std::vector<int> levels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  int rounds = 200;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::clamp(std::atoi(argv[++i]), 1, 100000);
    } else if (arg == "--levels" && i + 1 < argc) {
      levels.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) levels.push_back(std::clamp(std::atoi(item.c_str()), 1, 9));
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: gzip_levels [--levels 1,4,9] [--rounds 200] file...\n");
    return 2;
  }
  for (const std::string& name : files) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", name.c_str());
      return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int level : levels) {
      std::vector<double> times;
      std::size_t size = 0;
      for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        size = web::gzipCompress(text, level).size();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      }
      std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
      std::printf("file %s bytes %zu level %d gzipped %zu median_us %.1f\n", name.c_str(), text.size(), level, size,
                  times[times.size() / 2]);
    }
  }
  return 0;
}
