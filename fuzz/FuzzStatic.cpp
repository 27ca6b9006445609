// Static paths: whatever the browser asks for, the answer is a regular file inside the folder
// or nothing, and percent decoding never reads past its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "web/HttpText.h"
#include "web/StaticFiles.h"

namespace fs = std::filesystem;

namespace {

// Served files with a nested one, a file outside the folder, and symlinks leading out of it, built
// once per process.
struct Folders {
  fs::path root, inside;
  Folders() {
    // The process id keeps parallel fuzzer processes out of each other's folders.
    root = fs::temp_directory_path() / ("quorvel-fuzz-static-" + std::to_string(::getpid()));
    inside = root / "files";
    fs::create_directories(inside / "sub");
    std::ofstream(inside / "a.txt") << "a";
    std::ofstream(inside / "sub" / "b.txt") << "b";
    std::ofstream(root / "secret.txt") << "outside";
    std::error_code ignored;
    // Errors ignored: without symlink support the run goes on without these links.
    fs::create_symlink(root / "secret.txt", inside / "link.txt", ignored);
    fs::create_symlink(root, inside / "up", ignored);
    // The prefix check below then compares against the folder's real path.
    inside = fs::canonical(inside);
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folders folders;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  bool ok = false;
  // The input's length parity picks the flag, so both settings are fuzzed.
  std::string decoded = web::percentDecode(text, size % 2 == 0, &ok);
  if (decoded.size() > text.size()) std::abort();

  if (auto file = web::resolveStaticPath(folders.inside, text)) {
    std::string base = folders.inside.string() + "/";
    // The trailing "/" keeps a sibling such as "files2" from passing.
    if (file->string().compare(0, base.size(), base) != 0) std::abort();
    if (!fs::is_regular_file(*file)) std::abort();
  }
  // Only checked for not crashing; the result is unused.
  web::contentTypeFor(fs::path(std::string(text)));
  return 0;
}
