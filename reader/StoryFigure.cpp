// The story picture with what the picture library says of it.
#include "reader/Pages.h"
#include "reader/Stories.h"

#include "data/Query.h"

namespace reader {

void addPictureNotes(data::Connection& connection, Story& story) {
  // An entry whose file is not the picture the story shows (renamed, or the story's picture
  // set by other means) says nothing about it.
  data::Query q(connection, "readerPictureNotesQuery",
                {"select p.caption, p.credit, p.alt, p.width, p.height, p.file",
                 "from story s join picture p on p.picture_id = s.picture_id where s.story_id = :id;"},
                {"caption", "credit", "alt", "width", "height", "file"});
  q.setInteger("id", story.id);
  q.open();
  // The join yields no row when the story has no picture_id or its picture row is gone;
  // pictureNotes then keeps what it held.
  if (q.hasRow()) {
    const std::string file = q.fieldByName("file").asString();
    // File cat.jpg matches a story picture /images/cat.jpg but not /images/bigcat.jpg, since a
    // slash must come before it.
    if (!file.empty() && story.storyImg.size() > file.size() && story.storyImg.ends_with("/" + file))
      story.pictureNotes = {q.fieldByName("caption").asString(), q.fieldByName("credit").asString(),
                            q.fieldByName("alt").asString(), static_cast<int>(q.fieldByName("width").asInteger()),
                            static_cast<int>(q.fieldByName("height").asInteger())};
  }
  q.close();
}

std::string storyFigureHtml(const Story& story, const std::string& src, const std::string& box) {
  const Story::PictureNotes& notes = story.pictureNotes;
  const bool own = pictureUrl(story.storyImg) == src;
  // Notes apply only to the story's own picture; another src, or notes with nothing set, gives a
  // plain picture with the title as its text.
  if (!own || (notes.caption.empty() && notes.credit.empty() && notes.alt.empty() && notes.width == 0))
    return pictureHtml(src, story.title, box);
  std::string size = box;
  // Width and height are written only when both are known, so a half-known size is left out.
  if (notes.width > 0 && notes.height > 0)
    size += " width=\"" + std::to_string(notes.width) + "\" height=\"" + std::to_string(notes.height) + "\"";
  std::string html = "<figure class=\"reader-figure\">" + pictureHtml(src, notes.alt.empty() ? story.title : notes.alt, size);
  if (!notes.caption.empty() || !notes.credit.empty()) {
    html += "<figcaption>" + xmlText(notes.caption);
    // The credit follows the caption after a space; alone it stands without one.
    if (!notes.credit.empty())
      html += std::string(notes.caption.empty() ? "" : " ") + "<span class=\"reader-credit\">" + xmlText(notes.credit) +
              "</span>";
    html += "</figcaption>";
  }
  return html + "</figure>";
}

}  // namespace reader
