#pragma once
// Files that appear whole or not at all: written under a temporary name in their own folder,
// flushed, then renamed over the destination.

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

}  // namespace imaging
