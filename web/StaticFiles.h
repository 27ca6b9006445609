#pragma once
// Static files: the lookup that keeps a web path inside its folder, one read of a small file
// (a large one is only looked at: it is sent from the disk as the client reads), the
// validators the browser checks, and the compressed bytes of text files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace web {

// The file below `folder` that a web path names (the part after the folder's web prefix,
// still percent-encoded), or nothing when the path is not a plain relative path that stays
// inside the folder or names no regular file.
std::optional<std::filesystem::path> resolveStaticPath(const std::filesystem::path& folder,
                                                       std::string_view encoded);
// The same with the folder already resolved to its canonical path.
std::optional<std::filesystem::path> resolveStaticPathBelow(const std::filesystem::path& base,
                                                            std::string_view encoded);

struct StaticBody {
  bool found = false;
  bool streamed = false;  // larger than the reader's limit: body is empty, the file is sent from the disk
  std::string body;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::string etag;
  std::uint64_t inode = 0, device = 0;
};

// An open file's descriptor, closed with its holder.
class OpenFile {
public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OpenFile() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

private:
  int fd_ = -1;
};

// The file as it is now, with its weak entity tag; found is false when it cannot be read.
// A file larger than `largest` bytes is not read: its body stays empty and streamed is set.
StaticBody readStaticFile(const std::filesystem::path& file,
                          std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());
// The validators of an open file as fstat gives them (body not read); found is false when
// the descriptor names no regular file.
StaticBody describeOpenFile(int fd);

// Whether the browser's copy is still the file's: by its entity tag when it sends one
// (If-None-Match), else by the modification time (If-Modified-Since). Null: not sent.
bool notModified(const StaticBody& file, const std::string_view* ifNoneMatch,
                 const std::string_view* ifModifiedSince);

// The compressed bytes of text files, by canonical path, for as long as the file keeps its
// size and modification time: compressing at the highest level costs far more than reading
// the file.
class CompressedFiles {
public:
  std::shared_ptr<const std::string> get(const std::string& path, const StaticBody& file, int level);

private:
  struct Entry {
    std::uint64_t size;
    std::int64_t modified;  // nanoseconds
    std::shared_ptr<const std::string> bytes;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t bytes_ = 0;
};

// Files served often, kept read: a request costs one stat() to see that the file is still
// the one read (same inode, size and modification time), and the path it names is looked
// up again (with every check of resolveStaticPathBelow) at most once a second.
class StaticFileCache {
public:
  struct File {
    std::filesystem::path path;  // canonical
    StaticBody content;
    std::string type;            // Content-Type
    bool text = false;           // a text type: compressed when asked and large enough
    std::string lastModified;    // the HTTP date of content.modifiedSeconds
    std::shared_ptr<const std::string> gzipped;  // text past the size threshold, else null
    // The header fields of its answers, made once when the file is read: 200 as it is (with
    // its length), 200 gzipped, and 304.
    std::string plainFields, gzipFields, notModifiedFields;
    std::chrono::steady_clock::time_point resolvedAt;
  };
  using Entry = std::shared_ptr<const File>;
  // Files larger than this are never read whole: their entry keeps only what describes them
  // and each request sends them from the disk a piece at a time.
  static constexpr std::uint64_t kLargestKept = 1u << 20;

  // The file that `key` (folder and web path) names, as it was read, while it is unchanged
  // on the disk and its path was looked up within the last second; else null.
  Entry find(std::string_view key);
  // Keeps `fresh` (null: the path names no file) for `key` in place of what was kept, and
  // returns it.
  Entry keep(std::string_view key, Entry fresh);

private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  static std::size_t keptBytes(const File& file);
  std::mutex mutex_;
  std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace web
