/*
 * Serves files from a folder. resolveStaticPath turns a percent-encoded web path into a canonical
 * regular file inside the folder, and readStaticFile reads that file whole unless it passes a size
 * limit. describeOpenFile gives the size, inode, device, times and weak entity tag that
 * notModified compares with the browser's validators. CompressedFiles and StaticFileCache each
 * keep results under their own mutex and reuse one only while the file's size and modification
 * time still match. StaticFileCache also checks inode and device. Each cache empties itself
 * entirely when a limit would be passed.
 */
#include "web/StaticFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "web/HttpText.h"

namespace web {

StaticBody describeOpenFile(int fd) {
  StaticBody out;
  struct stat info {};
  // A failed fstat or a file that is not regular returns the default StaticBody, whose found is
  // false.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return out;
  out.size = static_cast<std::uint64_t>(info.st_size);
  out.inode = static_cast<std::uint64_t>(info.st_ino);
  out.device = static_cast<std::uint64_t>(info.st_dev);
  out.modifiedSeconds = info.st_mtim.tv_sec;
  // Seconds and nanoseconds are folded into one count, so a write within the same second still
  // changes the tag and misses both caches.
  out.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  char tag[64];
  // Size and that count are written in hexadecimal: 255 bytes and a count of 4096 give
  // W/"ff-1000".
  std::snprintf(tag, sizeof tag, "W/\"%llx-%llx\"", static_cast<unsigned long long>(out.size),
                static_cast<unsigned long long>(out.modifiedNanoseconds));
  out.etag = tag;
  out.found = true;
  return out;
}

StaticBody readStaticFile(const std::filesystem::path& file, std::uint64_t largest) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  StaticBody out = describeOpenFile(fd);
  // A missing file and an oversized one both leave body empty. streamed copies found, so only a
  // real file is marked to be sent from the disk.
  if (!out.found || out.size > largest) {
    out.streamed = out.found;
    ::close(fd);
    return out;
  }
  out.body.resize(out.size);
  std::size_t got = 0;
  while (got < out.body.size()) {
    ssize_t n = ::read(fd, out.body.data() + got, out.body.size() - got);
    // A read interrupted by a signal is retried. End of file (zero) or any other error ends the
    // loop with what was read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that shrank while it was read is served as far as it went.
  out.body.resize(got);
  return out;
}

// Whether the browser's copy is still the file's: by its entity tag when it sends one, else
// by the modification time.
bool notModified(const StaticBody& file, const std::string_view* ifNoneMatch,
                 const std::string_view* ifModifiedSince) {
  // If-None-Match decides alone when it is sent: If-Modified-Since is then ignored.
  if (ifNoneMatch) {
    std::string_view list = *ifNoneMatch;
    // The comparison is weak. Both sides lose a W/ prefix, so a strong tag with the same quoted
    // value also matches.
    std::string_view ours = std::string_view(file.etag).substr(2);  // without W/
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string_view::npos) end = list.size();
      // Each comma-separated item is trimmed. A "*" item matches any file that was found.
      std::string_view item = trimSpace(list.substr(start, end - start));
      if (item.starts_with("W/")) item.remove_prefix(2);
      if (item == "*" || item == ours) return true;
      start = end + 1;
    }
    return false;
  }
  if (ifModifiedSince) {
    auto seconds = parseHttpDate(*ifModifiedSince);
    // A date that does not parse gives false. The comparison is in whole seconds, the only
    // precision an HTTP date has.
    return seconds && file.modifiedSeconds <= *seconds;
  }
  return false;
}

std::optional<std::filesystem::path> resolveStaticPathBelow(const std::filesystem::path& base,
                                                  std::string_view encoded) {
  namespace fs = std::filesystem;
  bool ok = true;
  std::string path = percentDecode(encoded, false, &ok);
  if (!ok || path.empty()) return std::nullopt;
  // An encoded separator would hide a segment from the checks below.
  std::string lowered = lowerAscii(encoded);
  // The raw input is checked in lower case, so %2F and %2f are both refused, and likewise %5C and
  // %5c.
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos)
    return std::nullopt;
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty segments (a leading, trailing or doubled slash), "." and ".." are refused, e.g. "a//b"
    // or "a/../b".
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::error_code ec;
  // canonical follows symbolic links and fails when the file is missing. A link leading out of
  // base is caught by the prefix test that follows.
  fs::path file = fs::canonical(base / path, ec);
  if (ec) return std::nullopt;
  std::string baseText = base.string() + "/";
  if (file.string().compare(0, baseText.size(), baseText) != 0) return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}


std::optional<std::filesystem::path> resolveStaticPath(const std::filesystem::path& folder,
                                                       std::string_view encoded) {
  std::error_code ec;
  // The folder is made canonical too, so it can be compared with the canonical file path in
  // resolveStaticPathBelow.
  std::filesystem::path base = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  return resolveStaticPathBelow(base, encoded);
}

std::shared_ptr<const std::string> CompressedFiles::get(const std::string& path, const StaticBody& file,
                                                        int level) {
  const std::uint64_t size = file.size;
  const std::int64_t modified = file.modifiedNanoseconds;
  {
    // The lock is held only for the lookup; compression runs unlocked. Two threads may then
    // compress the same file, and the later store replaces the earlier.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.size == size && it->second.modified == modified)
      return it->second.bytes;
  }
  auto bytes = std::make_shared<const std::string>(gzipCompress(file.body, level));
  // Bounded: past the limit the cache starts again, which only costs compressing anew.
  constexpr std::size_t limit = 64u << 20;
  std::lock_guard lock(mutex_);
  // The old entry's bytes leave the running total before the new ones are counted.
  if (auto it = entries_.find(path); it != entries_.end()) {
    bytes_ -= it->second.bytes->size();
    entries_.erase(it);
  }
  if (bytes_ + bytes->size() > limit) {
    entries_.clear();
    bytes_ = 0;
  }
  entries_[path] = {size, modified, bytes};
  bytes_ += bytes->size();
  return bytes;
}

void OpenFile::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Counts the body, the compressed copy and the three header-field strings. The path, the type and
// lastModified are not counted.
std::size_t StaticFileCache::keptBytes(const File& file) {
  return file.content.body.size() + (file.gzipped ? file.gzipped->size() : 0) + file.plainFields.size() +
         file.gzipFields.size() + file.notModifiedFields.size();
}

StaticFileCache::Entry StaticFileCache::find(std::string_view key) {
  Entry held;
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) held = it->second;
  }
  // An entry resolved a second or more ago counts as missing, so the caller resolves the path
  // again and calls keep.
  if (!held || std::chrono::steady_clock::now() - held->resolvedAt >= std::chrono::seconds(1)) return nullptr;
  struct stat info {};
  // The stat is by path, so a file replaced under the same name has a new inode or device and
  // misses.
  if (::stat(held->path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_ino) == held->content.inode &&
      static_cast<std::uint64_t>(info.st_dev) == held->content.device &&
      static_cast<std::uint64_t>(info.st_size) == held->content.size &&
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec ==
          held->content.modifiedNanoseconds)
    return held;
  return nullptr;
}

StaticFileCache::Entry StaticFileCache::keep(std::string_view key, Entry fresh) {
  // Bounded: past the limits the cache starts again, which only costs reading anew.
  constexpr std::size_t kLimit = 64u << 20, kMostEntries = 4096;
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= keptBytes(*it->second);
    entries_.erase(it);
  }
  // A null fresh only removes the old entry and returns null.
  if (!fresh) return fresh;
  std::size_t size = keptBytes(*fresh);
  // Either limit clears every entry: 64 MiB of kept bytes or 4096 entries.
  if (bytes_ + size > kLimit || entries_.size() >= kMostEntries) {
    entries_.clear();
    bytes_ = 0;
  }
  entries_.emplace(std::string(key), fresh);
  bytes_ += size;
  return fresh;
}

}  // namespace web
