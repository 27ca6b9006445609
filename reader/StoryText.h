#pragma once
// A story's text as readers read it, in either of its formats: "plain", every story written
// before formatted text (paragraphs parted by blank lines, each line break kept, nothing
// else), and "commonmark" (links, subheads, emphasis, lists, quotes and the library's
// pictures, made safe by web/Markdown).

#include <string>

#include "web/Markdown.h"

namespace reader {

inline constexpr const char* kPlainText = "plain";
inline constexpr const char* kCommonMark = "commonmark";

// What a story's text may hold: pictures from the site's picture folder only, subheads from
// h2 (the page has its h1), and no more than the story editor takes.
const web::MarkdownRules& storyTextRules();

// The text as the article shows it.
std::string storyTextHtml(const std::string& text, const std::string& format);
// The words of the text without marks, for a description or a reading time.
std::string storyTextWords(const std::string& text, const std::string& format);
// The story editor's preview: the text as the story page shows it, in the readers' styles.
std::string storyPreviewHtml(const std::string& commonMark);

}  // namespace reader
