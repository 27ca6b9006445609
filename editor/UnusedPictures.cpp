/*
 * Finds, and optionally removes, picture files that the database no longer names. picturesInUse
 * gathers names from the picture columns of stories and their revisions, from story texts, from
 * every setup and theme value and from the picture library, then adds the cuts made from each.
 * unused lists the old regular files of the image folder and its thumbnails folder and keeps only
 * those outside that set and outside keep. The folder is listed before the database is read, and
 * every stat and unlink goes through the opened folder's descriptor rather than a path.
 */
#include "editor/UnusedPictures.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/Query.h"
#include "editor/PictureLibrary.h"
#include "imaging/FrontImage.h"
#include "imaging/PictureFacts.h"

namespace {

std::string lastSegment(const std::string& address) {
  const std::size_t slash = address.find_last_of('/');
  return slash == std::string::npos ? address : address.substr(slash + 1);
}

// -1 marks a character that is not a hexadecimal digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%20b.jpg" becomes "a b.jpg"; a '%' without two hex digits after it stays as it is, so "100%"
// is unchanged.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every "<webFolder><name>" in a text, as a picture in text or a link names it.
void addMentions(const std::string& text, const std::string& webFolder, std::set<std::string>& names) {
  // Searching again from at + 1 finds every occurrence, also one inside a name just read.
  for (std::size_t at = text.find(webFolder); at != std::string::npos; at = text.find(webFolder, at + 1)) {
    const std::size_t start = at + webFolder.size();
    // The name ends at whitespace, a quote, an angle bracket, ')' or the start of a query or
    // fragment; "/images/a%20b.jpg?v=2" gives "a%20b.jpg", stored both as written and decoded.
    const std::size_t end = text.find_first_of(" \t\r\n)\"'<>?#", start);
    const std::string name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!name.empty()) {
      names.insert(name);
      names.insert(percentDecoded(name));
    }
  }
}

// Every column of every row counts; null and empty values are skipped. lastSegmentOnly turns an
// address into its file name, while library files are taken as stored.
void addColumnValues(data::Query& q, std::set<std::string>& names, bool lastSegmentOnly) {
  q.open();
  const std::vector<std::string> columns = q.fieldNames();
  for (std::size_t row = 0; row < q.recordCount(); ++row)
    for (std::size_t column = 0; column < columns.size(); ++column) {
      const std::optional<std::string>& value = q.value(row, column);
      if (value && !value->empty()) names.insert(lastSegmentOnly ? lastSegment(*value) : *value);
    }
  q.close();
}

// The cuts that go with a picture in use: its front image and the 2x companion, and for a
// front image its companion.
void addCuts(std::set<std::string>& names) {
  // New names are gathered apart during the loop, so a cut is not itself expanded into further
  // cuts.
  std::set<std::string> cuts;
  for (const std::string& name : names) {
    const imaging::Format format = imaging::formatFromExtension(name);
    if (format == imaging::Format::Unknown) continue;
    cuts.insert(imaging::frontImagePath(name, format));
    cuts.insert(imaging::sharpImagePath(name, format));
    // 9 is the length of "_480x270.": "x_480x270.jpg" adds "x_960x540.jpg".
    if (const std::size_t at = name.rfind("_480x270."); at != std::string::npos)
      cuts.insert(name.substr(0, at) + "_960x540." + name.substr(at + 9));
  }
  names.merge(cuts);
}

struct Candidate {
  std::string name;
  std::int64_t age;
  std::uint64_t bytes;
};

// The plain files of an open folder at least `minimumAge` old, read without following links.
std::vector<Candidate> oldFiles(int dirFd, std::chrono::seconds minimumAge) {
  std::vector<Candidate> found;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is used
  // and dirFd stays open for fstatat and the later unlinkat.
  const int readFd = ::dup(dirFd);
  if (readFd < 0) return found;
  DIR* dir = ::fdopendir(readFd);
  if (!dir) {
    ::close(readFd);
    return found;
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Skips ".", ".." and every hidden file.
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link is examined itself and is not a regular file, so it is
    // skipped; an entry whose stat fails is skipped too.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A modification time in the future gives a negative age, which never reaches the minimum.
    const std::int64_t age = now - static_cast<std::int64_t>(st.st_mtime);
    if (age < minimumAge.count()) continue;
    found.push_back({name, age, static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  return found;
}

// Owns one directory descriptor, -1 when the open failed; O_NOFOLLOW refuses a folder that is
// itself a link, and the copy operations are deleted so the descriptor is closed once.
class OpenFolder {
public:
  OpenFolder(int at, const std::string& path)
      : fd_(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

std::vector<UnusedPicture> unused(data::Connection& db, const std::string& folder, const std::string& webFolder,
                                  const std::set<std::string>& keep, std::chrono::seconds minimumAge, bool remove) {
  std::vector<UnusedPicture> result;
  // A zero or negative minimum age returns nothing.
  if (minimumAge.count() < 1) return result;  // never a file that may be in the middle of its use
  OpenFolder images(AT_FDCWD, folder);
  if (images.fd() < 0) return result;
  std::vector<Candidate> files = oldFiles(images.fd(), minimumAge);
  // Opened relative to the image folder's descriptor; a missing thumbnails folder just gives no
  // small copies.
  OpenFolder thumbs(images.fd(), kThumbnailFolder);
  std::vector<Candidate> smallCopies = thumbs.fd() >= 0 ? oldFiles(thumbs.fd(), minimumAge) : std::vector<Candidate>{};
  // Nothing old enough means no database reads at all.
  if (files.empty() && smallCopies.empty()) return result;

  // Read after the folder: a file that came into use meanwhile is in this set.
  const std::set<std::string> used = picturesInUse(db, webFolder);
  std::set<std::string> usedThumbs;
  for (const std::string& name : used) usedThumbs.insert(imaging::thumbnailName(name));

  auto take = [&](int dirFd, const Candidate& file, const std::string& shownAs) {
    // When removing, a file that could not be unlinked is left out of the result; one already gone
    // (ENOENT) is still reported.
    if (remove && ::unlinkat(dirFd, file.name.c_str(), 0) != 0 && errno != ENOENT) return;
    result.push_back({shownAs, file.age, file.bytes});
  };
  for (const Candidate& file : files)
    if (!used.contains(file.name) && !keep.contains(file.name)) take(images.fd(), file, file.name);
  for (const Candidate& file : smallCopies)
    if (!usedThumbs.contains(file.name))
      take(thumbs.fd(), file, std::string(kThumbnailFolder) + "/" + file.name);
  std::sort(result.begin(), result.end(), [](const UnusedPicture& a, const UnusedPicture& b) { return a.name < b.name; });
  return result;
}

}  // namespace

std::set<std::string> picturesInUse(data::Connection& db, const std::string& webFolder) {
  std::set<std::string> names;
  for (const char* table : {"story", "story_revision"}) {
    data::Query urls(db, "pictureUrlsQuery",
                     {std::string("select frontimg_url, thumbimg_url, storyimg_url, origimg_url from ") + table + ";"});
    addColumnValues(urls, names, true);
  }
  // Every value of the setup and the themes that names a file (the logos, and whatever is
  // added later).
  for (const char* table : {"setup", "theme"}) {
    // Every column is taken, so a value that names no file just adds a name that matches nothing.
    data::Query setup(db, "setupPicturesQuery", {std::string("select * from ") + table + ";"});
    addColumnValues(setup, names, true);
  }
  data::Query library(db, "libraryFilesQuery", {"select file from picture;"});
  addColumnValues(library, names, false);
  for (const char* table : {"story", "story_revision"}) {
    data::Query texts(db, "pictureTextsQuery",
                      {std::string("select text from ") + table + " where text like :mention;"});
    // The LIKE filter only narrows the rows; addMentions reads the exact names out of each text.
    texts.setString("mention", "%" + webFolder + "%");
    texts.open();
    for (texts.first(); !texts.eof(); texts.next()) addMentions(texts.fieldByName("text").asString(), webFolder, names);
    texts.close();
  }
  // Cuts are added last, so they follow names from every source.
  addCuts(names);
  return names;
}

std::vector<UnusedPicture> findUnusedPictures(data::Connection& db, const std::string& folder,
                                              const std::string& webFolder, const std::set<std::string>& keep,
                                              std::chrono::seconds minimumAge) {
  // The same search as the removal, with nothing unlinked.
  return unused(db, folder, webFolder, keep, minimumAge, false);
}

std::vector<UnusedPicture> removeUnusedPictures(data::Connection& db, const std::string& folder,
                                                const std::string& webFolder, const std::set<std::string>& keep,
                                                std::chrono::seconds minimumAge) {
  return unused(db, folder, webFolder, keep, minimumAge, true);
}
