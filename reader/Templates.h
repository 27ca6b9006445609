#pragma once
// The readers' page templates (Mustache, reader/templates/, built into the server) and
// their stylesheet. A {{value}} is cleaned of what XML forbids and escaped for HTML; a
// {{{value}}} stands as it is and is only ever HTML this site made itself (see markedHtml).

#include <mstch/mstch.hpp>

#include <string>
#include <vector>

namespace reader {

// The template `name` ("page") with `context`; every other template is a partial it may use.
std::string render(const std::string& name, const mstch::node& context);

// The readers' stylesheet (light, dark and print), and its address, named by its content so
// that a browser keeps it for good: "/reader-<hash>.css".
const std::string& readerStylesheet();
const std::string& readerStylesheetPath();

// `text` as HTML with every place where one of `words` begins a word marked (<mark>), letter
// case ignored for ASCII; the rest escaped as xmlText does.
std::string markedHtml(const std::string& text, const std::vector<std::string>& words);

}  // namespace reader
