/*
 * Keeps the picture library table in step with the picture files in the image folder. Every read
 * uses the same select, kPictureColumns plus a where or order clause, and pictureOf, so each
 * LibraryPicture is filled the same way. Entries are found by id, by file name, or by the digest
 * of a file's bytes in the sha256 column, which is looked up before anything is added.
 * keepInLibrary and takeStoryPicturesIntoLibrary add entries, describePicture and forgetPicture
 * change or drop them, and storiesUsePicture guards the drop. libraryThumbnail and pictureMarkdown
 * give what the editor shows and what story text writes.
 */
#include "editor/PictureLibrary.h"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include "data/Query.h"
#include "editor/Audit.h"
#include "imaging/PictureFacts.h"
#include "imaging/Upload.h"

namespace {

// The upload time is formatted in SQL, so the struct holds text. The left join with coalesce keeps
// pictures without a known uploader, with an empty name.
const std::vector<std::string> kPictureColumns = {
    "select p.picture_id, p.file, p.width, p.height, p.bytes,",
    "date_format(p.uploaded, '%Y-%m-%d %H:%i:%s') as uploaded, coalesce(a.displayname, '') as uploadedby,",
    "p.caption, p.credit, p.alt",
    "from picture p left join account a on a.account_id = p.uploadedby"};

// The select lines come first and `rest` ends the statement, for example {"where p.file =
// :file;"}.
std::vector<std::string> pictureLines(std::vector<std::string> rest) {
  std::vector<std::string> lines = kPictureColumns;
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

LibraryPicture pictureOf(const data::Query& q) {
  LibraryPicture p;
  p.id = q.fieldByName("picture_id").asInteger();
  p.file = q.fieldByName("file").asString();
  p.width = static_cast<int>(q.fieldByName("width").asInteger());
  p.height = static_cast<int>(q.fieldByName("height").asInteger());
  p.bytes = q.fieldByName("bytes").asInteger();
  p.uploaded = q.fieldByName("uploaded").asString();
  p.uploadedBy = q.fieldByName("uploadedby").asString();
  p.caption = q.fieldByName("caption").asString();
  p.credit = q.fieldByName("credit").asString();
  p.alt = q.fieldByName("alt").asString();
  return p;
}

// Reads only the first row; an empty result gives nothing.
std::optional<LibraryPicture> onePicture(data::Query& q) {
  q.open();
  std::optional<LibraryPicture> found;
  if (q.hasRow()) found = pictureOf(q);
  q.close();
  return found;
}

std::optional<LibraryPicture> pictureByDigest(data::Connection& db, const std::string& digest) {
  data::Query q(db, "pictureByDigestQuery", pictureLines({"where p.sha256 = :digest;"}));
  q.setString("digest", digest);
  return onePicture(q);
}

bool isFile(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a link does not count as a file. The error_code form
  // makes a missing path give false instead of throwing.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

// "%" and "_" match only themselves in a like pattern.
std::string likePattern(const std::string& text) {
  // Wraps the text in "%" so it matches anywhere, and backslash-escapes "%", "_" and the backslash
  // itself. For example, "50%_off" becomes "%50\%\_off%".
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace

std::optional<LibraryPicture> libraryPictureByFile(data::Connection& db, const std::string& fileName) {
  data::Query q(db, "pictureByFileQuery", pictureLines({"where p.file = :file;"}));
  q.setString("file", fileName);
  return onePicture(q);
}

std::optional<LibraryPicture> libraryCopyOf(data::Connection& db, const std::string& folder,
                                            const std::string& fileName) {
  std::optional<LibraryPicture> known = pictureByDigest(db, imaging::fileDigest(folder + fileName));
  // An entry whose own file is gone from disk counts as no copy.
  if (known && !isFile(folder + known->file)) known.reset();
  return known;
}

std::optional<LibraryPicture> libraryPicture(data::Connection& db, long long id) {
  data::Query q(db, "pictureByIdQuery", pictureLines({"where p.picture_id = :id;"}));
  q.setInteger("id", id);
  return onePicture(q);
}

std::string libraryThumbnail(const std::string& folder, const std::string& fileName) {
  const std::string relative = std::string(kThumbnailFolder) + "/" + imaging::thumbnailName(fileName);
  // An existing small copy is reused without reading the picture.
  if (isFile(folder + relative)) return relative;
  const imaging::Format format = imaging::uploadFormat(fileName);
  // A name that is not an upload format gets no small copy.
  if (format == imaging::Format::Unknown) return "";
  try {
    std::error_code error;
    // Passing an error code means an existing folder, or one that cannot be made, does not throw
    // here.
    std::filesystem::create_directory(folder + kThumbnailFolder, error);
    imaging::writeThumbnail(folder + fileName, format, folder + relative);
    return relative;
  } catch (const imaging::Error&) {
    // A picture that cannot be read gives empty text instead of an exception.
    return "";
  }
}

LibraryPicture keepInLibrary(data::Connection& db, const std::string& folder, const std::string& fileName,
                             long long account) {
  const std::string path = folder + fileName;
  const std::string digest = imaging::fileDigest(path);
  if (std::optional<LibraryPicture> known = pictureByDigest(db, digest)) {
    // The same file taken in twice gives back its entry unchanged.
    if (known->file == fileName) return *known;
    // The same bytes under another name whose file is still there: the new copy is deleted, and
    // the caller must use the returned entry's file.
    if (isFile(folder + known->file)) {
      ::unlink(path.c_str());
      return *known;
    }
    // The entry's file is gone: the new copy takes its place.
    data::Query move(db, "pictureMovedQuery", {"update picture set file = :file where picture_id = :id;"});
    move.setString("file", fileName);
    move.setInteger("id", known->id);
    move.execSQL();
    known->file = fileName;
    // Makes the small copy under the new name the entry now has.
    libraryThumbnail(folder, fileName);
    return *known;
  }
  // An unreadable file throws here, before any row is written.
  const imaging::PictureSize size = imaging::pictureSize(path, imaging::uploadFormat(fileName));
  // Another server may keep the same bytes at the same moment: the first entry wins, and the
  // copy this one made goes.
  data::Query insert(db, "pictureInsertQuery",
                     {"insert ignore into picture (file, sha256, width, height, bytes, uploaded, uploadedby)",
                      "values (:file, :digest, :width, :height, :bytes, now(), :account);"});
  insert.setString("file", fileName);
  insert.setString("digest", digest);
  insert.setInteger("width", size.width);
  insert.setInteger("height", size.height);
  insert.setInteger("bytes", static_cast<std::int64_t>(size.bytes));
  // Account 0 is stored as null, which the list shows as an empty uploader.
  if (account != 0) insert.setInteger("account", account);
  else insert.setNull("account");
  insert.execSQL();
  // The entry is read back by digest because another server's insert may have won. In that case
  // the entry names the other file, and this copy is deleted.
  std::optional<LibraryPicture> kept = pictureByDigest(db, digest);
  if (!kept) throw imaging::Error("The picture \"" + fileName + "\" could not be kept in the library");
  if (kept->file != fileName) ::unlink(path.c_str());
  // The small copy is made for the kept entry's file, whichever server wrote it.
  libraryThumbnail(folder, kept->file);
  return *kept;
}

LibraryPage findPictures(data::Connection& db, const std::string& search, std::size_t skip, std::size_t count) {
  std::vector<std::string> where;
  // An empty search has no where clause, and :words is not bound.
  if (!search.empty())
    where.push_back("where p.caption like :words or p.credit like :words or p.alt like :words or p.file like :words");
  where.push_back("order by p.uploaded desc, p.picture_id desc limit :count offset :skip;");
  data::Query q(db, "libraryPageQuery", pictureLines(where));
  if (!search.empty()) q.setString("words", likePattern(search));
  // One row more than `count` is asked for. If, say, 21 come back for 20, `more` is true and the
  // 21st is dropped.
  q.setInteger("count", static_cast<std::int64_t>(count + 1));
  q.setInteger("skip", static_cast<std::int64_t>(skip));
  LibraryPage page;
  q.open();
  for (q.first(); !q.eof(); q.next()) page.pictures.push_back(pictureOf(q));
  q.close();
  page.more = page.pictures.size() > count;
  if (page.more) page.pictures.pop_back();
  return page;
}

bool describePicture(data::Connection& db, long long id, const std::string& caption, const std::string& credit,
                     const std::string& alt) {
  // An unknown id gives false rather than an update of no rows.
  if (!libraryPicture(db, id)) return false;
  data::Query q(db, "pictureDescribeQuery",
                {"update picture set caption = :caption, credit = :credit, alt = :alt where picture_id = :id;"});
  // Each text is cut by characters to its column's length, e.g. a caption to 300.
  q.setString("caption", cutToCharacters(caption, kCaptionLength));
  q.setString("credit", cutToCharacters(credit, kCreditLength));
  q.setString("alt", cutToCharacters(alt, kAltLength));
  q.setInteger("id", id);
  q.execSQL();
  return true;
}

bool storiesUsePicture(data::Connection& db, const std::string& fileName) {
  // Stored addresses end in "/<file>"; a text names it as "/<file>" followed by a delimiter,
  // which the check of the whole list of uses (the cleanup) reads exactly; here any mention
  // in a text counts, which can only keep a picture longer.
  data::Query q(db, "pictureUsedQuery",
                {"select (select count(*) from story where :tail in (right(frontimg_url, :n), right(thumbimg_url, :n),",
                 "  right(storyimg_url, :n), right(origimg_url, :n)) or text like :mention)",
                 "+ (select count(*) from story_revision where :tail in (right(frontimg_url, :n),",
                 "  right(thumbimg_url, :n), right(storyimg_url, :n), right(origimg_url, :n)) or text like :mention)",
                 "as uses;"});
  // For "a.png", tail is "/a.png" and n is 6. right(url, 6) of ".../images/a.png" matches, but of
  // ".../images/ba.png" it gives "ba.png", which does not. The text pattern is "%/a.png%", with
  // "_" in names escaped.
  const std::string tail = "/" + fileName;
  q.setString("tail", tail);
  q.setInteger("n", static_cast<std::int64_t>(tail.size()));
  q.setString("mention", likePattern(tail));
  q.open();
  // The two counts are added, so a single use in a story or a revision is enough.
  const bool used = q.fieldByName("uses").asInteger() > 0;
  q.close();
  return used;
}

bool forgetPicture(data::Connection& db, long long id) {
  std::optional<LibraryPicture> picture = libraryPicture(db, id);
  // A missing entry and a file in use both give false, and nothing is deleted.
  if (!picture || storiesUsePicture(db, picture->file)) return false;
  data::Query q(db, "pictureForgetQuery", {"delete from picture where picture_id = :id;"});
  q.setInteger("id", id);
  q.execSQL();
  return true;
}

std::size_t takeStoryPicturesIntoLibrary(data::Connection& db, const std::string& folder) {
  // Lists each file name after the last "/" of a story's original-picture address that has no
  // library entry yet, once, with the earliest creation time among its stories (now when none is
  // set). The pattern '%_/_%' needs at least one character on each side of a slash.
  data::Query q(db, "storyOriginalsQuery",
                {"select substring_index(s.origimg_url, '/', -1) as file,",
                 "date_format(min(coalesce(s.created, now())), '%Y-%m-%d %H:%i:%s') as created from story s",
                 "where s.origimg_url like '%_/_%'",
                 "and not exists (select 1 from picture p where p.file = substring_index(s.origimg_url, '/', -1))",
                 "group by file;"});
  // All names are read and the query is closed before any insert runs.
  std::vector<std::pair<std::string, std::string>> files;
  q.open();
  for (q.first(); !q.eof(); q.next())
    files.emplace_back(q.fieldByName("file").asString(), q.fieldByName("created").asString());
  q.close();
  std::size_t added = 0;
  // Listed as of the first story that showed them.
  for (const auto& [file, created] : files) {
    // Names that are not an upload format and files missing from disk are skipped before the file
    // is read.
    if (imaging::uploadFormat(file) == imaging::Format::Unknown || !isFile(folder + file)) continue;
    try {
      const std::string digest = imaging::fileDigest(folder + file);
      // The same bytes under another name stay out: the library keeps each picture once, and
      // the story keeps its file all the same.
      if (pictureByDigest(db, digest)) continue;
      const imaging::PictureSize size = imaging::pictureSize(folder + file, imaging::uploadFormat(file));
      // The entry takes the first story's time as its upload time, and no uploader is written.
      data::Query insert(db, "pictureOriginalQuery",
                         {"insert ignore into picture (file, sha256, width, height, bytes, uploaded)",
                          "values (:file, :digest, :width, :height, :bytes, :created);"});
      insert.setString("file", file);
      insert.setString("digest", digest);
      insert.setInteger("width", size.width);
      insert.setInteger("height", size.height);
      insert.setInteger("bytes", static_cast<std::int64_t>(size.bytes));
      insert.setString("created", created);
      insert.execSQL();
      ++added;
    } catch (const imaging::Error&) {
      // A file that is no readable picture stays out of the library.
    }
  }
  return added;
}

std::string pictureMarkdown(const LibraryPicture& picture, const std::string& webFolder) {
  auto escaped = [](const std::string& text, const char* special) {
    std::string out;
    for (char c : text) {
      // Tabs and line breaks become blanks, so the markdown stays on one line.
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      // The alt text escapes backslash and square brackets; the caption escapes backslash and the
      // double quote.
      if (std::string_view(special).find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  // A destination ends at a blank or an unmatched parenthesis; those and anything unusual are
  // percent-encoded, which names the same file.
  std::string file;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : picture.file) {
    // Each byte becomes "%" and two hex digits. For example, "my pic (1).png" becomes
    // "my%20pic%20%281%29.png", and bytes of 0x7F and up, such as UTF-8 letters, are encoded one
    // by one.
    if (c <= ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\\' || c == '%' || c == '"' || c >= 0x7F) {
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    } else {
      file += static_cast<char>(c);
    }
  }
  // webFolder is joined as it is, so "/images/" and "a.png" give "![alt](/images/a.png)".
  std::string text = "![" + escaped(picture.alt, "\\[]") + "](" + webFolder + file;
  // The quoted title is written only when there is a caption.
  if (!picture.caption.empty()) text += " \"" + escaped(picture.caption, "\\\"") + "\"";
  return text + ")";
}
