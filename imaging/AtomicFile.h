#pragma once
// Files that appear whole or not at all: written under a temporary name in their own folder,
// flushed, then renamed over the destination, or, for a file that must not replace another,
// renamed only where no file is.

#include <cstddef>
#include <functional>
#include <string>

namespace imaging {

// Calls `fill` with a descriptor open on a fresh temporary file beside `dest`; when it
// returns, the file is flushed to disk and renamed to `dest`. If `fill` throws or any step
// fails, the temporary file is removed and `dest` is left as it was. Throws Error naming
// `dest` and the system's reason.
void writeFileAtomically(const std::string& dest, const std::function<void(int fd)>& fill);

// Writes `size` bytes at `data` to `dest` in that way.
void writeFileAtomically(const std::string& dest, const void* data, std::size_t size);

// A copy of `source`, flushed to disk under a temporary name in the folder of `dest`, waiting
// to be given a name there with placeAs(). The temporary file goes with the object unless it
// was placed. Throws Error naming `dest` and the system's reason.
class PendingFile {
public:
  PendingFile(const std::string& source, const std::string& dest);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Gives the copy the path `dest` (in the same folder) in one step that fails rather than
  // replaces: true when it now has that name, false when a file of that name exists. Throws
  // Error for any other failure.
  bool placeAs(const std::string& dest);

private:
  std::string temporary_;
};

}  // namespace imaging
