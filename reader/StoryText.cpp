/*
 * Renders a story's text by format: "commonmark" goes through web/Markdown with one shared rule
 * set, and any other format is treated as plain text. Plain text is split into blank-line
 * paragraphs, and each paragraph becomes a <p> element with a <br> for every line break it keeps.
 * storyPreviewHtml wraps the rendered text in the reader page's article markup, behind the
 * stylesheet link.
 */
#include "reader/StoryText.h"

#include <vector>

#include "reader/Pages.h"
#include "reader/Templates.h"

namespace reader {

namespace {

// The text's paragraphs: a line holding nothing but spaces ends one.
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> result;
  std::string current;
  std::size_t start = 0;
  // The loop also runs past the last newline, so the final line is read even without a trailing
  // newline. An empty text gives one blank line and so no paragraphs. For example, "a\n \nb" gives
  // the two paragraphs "a" and "b".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Dropping a CR lets CRLF text split the same way, and makes a line of only "\r" count as
    // blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool blank = line.find_first_not_of(" \t") == std::string::npos;
    if (blank) {
      if (!current.empty()) result.push_back(current);
      current.clear();
    } else {
      current += current.empty() ? line : "\n" + line;
    }
    start = end + 1;
  }
  if (!current.empty()) result.push_back(current);
  return result;
}

std::string paragraphHtml(const std::string& paragraph) {
  std::string html = "<p>";
  std::size_t start = 0;
  for (std::size_t end; (end = paragraph.find('\n', start)) != std::string::npos; start = end + 1)
    html += xmlText(paragraph.substr(start, end - start)) + "<br>";
  return html + xmlText(paragraph.substr(start)) + "</p>";
}

}  // namespace

const web::MarkdownRules& storyTextRules() {
  static const web::MarkdownRules rules = [] {
    web::MarkdownRules r;
    // The folder the server serves every picture of the site from, the library's included.
    r.pictureFolder = "/images/";
    r.topHeading = 2;
    r.lowestHeading = 4;
    // As much as the story editor's text field takes.
    r.maxCharacters = 200000;
    return r;
  }();
  return rules;
}

std::string storyTextHtml(const std::string& text, const std::string& format) {
  // Any format other than kCommonMark, unknown ones included, renders as plain text.
  if (format == kCommonMark) return web::markdownHtml(text, storyTextRules());
  std::string html;
  for (const std::string& p : paragraphs(text)) html += paragraphHtml(p) + "\n";
  return html;
}

std::string storyTextWords(const std::string& text, const std::string& format) {
  return format == kCommonMark ? web::markdownPlainText(text, storyTextRules()) : text;
}

std::string storyPreviewHtml(const std::string& commonMark) {
  return readerStylesLink() + "<div class=\"reader-page reader-preview\"><article class=\"reader-article\">\n" +
         storyTextHtml(commonMark, kCommonMark) + "</article></div>";
}

}  // namespace reader
