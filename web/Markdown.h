#pragma once
// CommonMark text as HTML that is safe to put in a page: parsed by libcmark, written here.
// Nothing the writer types becomes markup of its own: raw HTML is shown as the text it is,
// a link goes only to a web or mail address or a path (never javascript:, vbscript:, data:,
// file: or anything else that runs or reads), and a picture comes only from the one folder
// the rules name.

#include <cstddef>
#include <string>

namespace web {

struct MarkdownRules {
  // The site folder pictures may come from ("/images/"); empty: no pictures at all (each
  // shows as its text). A paragraph holding nothing but one such picture is a figure, its
  // title the caption.
  std::string pictureFolder;
  // A heading of N marks ("##") is hN, but never above the top level nor below the lowest
  // (a page that has its own h1 keeps its text's headings from h2 on).
  int topHeading = 2;
  int lowestHeading = 4;
  // Quotes, lists, items, emphasis and links nested deeper than this are written as their
  // content alone: a browser lays out each level, and text can nest thousands deep.
  int maxNesting = 16;
  // Characters read; a longer text is cut there. Parsing costs time and memory in
  // proportion to the text, some hundred bytes for each character that is a mark.
  std::size_t maxCharacters = 200000;
};

// The text as HTML: paragraphs, headings, quotes, lists, emphasis, links, pictures and code,
// every character escaped for where it stands.
std::string markdownHtml(const std::string& text, const MarkdownRules& rules = {});

// What a reader reads of the text, without its marks: link texts without their addresses,
// a picture's text instead of the picture, blocks separated by a blank line.
std::string markdownPlainText(const std::string& text, const MarkdownRules& rules = {});

// Plain text written as CommonMark that reads as the same text: a line holding nothing but
// blanks parts paragraphs, every other line break stays a line break (a backslash at its
// end), blanks around a line are dropped, and each character that would be taken for a mark
// is escaped with a backslash.
std::string markdownOfPlainText(const std::string& text);

}  // namespace web
