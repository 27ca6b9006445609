#include "web/Markdown.h"

#include <cmark.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "web/HttpText.h"

namespace web {

namespace {

// ---- text ------------------------------------------------------------------------------

// Text as HTML element content or a quoted attribute value: valid UTF-8, without the control
// characters XML forbids (feeds carry it too), & < > " ' as entities.
void appendEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8Length(text, i);
    if (n == 0) {
      out += "\uFFFD";
      ++i;
      continue;
    }
    char c = text[i];
    if (n > 1) out.append(text, i, n);
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#39;";
    else if (c == '\t' || c == '\n' || c == '\r' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) out += c;
    i += n;
  }
}

// The first `most` characters of the text.
std::string_view firstCharacters(std::string_view text, std::size_t most) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == most) return text.substr(0, i);
  }
  return text;
}

std::string_view literalOf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? literal : "";
}

// ---- addresses -------------------------------------------------------------------------

bool hasControl(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A link the reader may follow: a web or mail address, or a path of this site. The address is
// checked as the browser will read it: cmark has already decoded entities and escapes, and
// control characters (which browsers drop from the middle of a scheme) refuse it whole.
bool linkAllowed(std::string_view url) {
  if (url.empty() || hasControl(url)) return false;
  std::size_t end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return true;  // a path, query or fragment
  std::string_view scheme = url.substr(0, end);
  auto schemeCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  bool isScheme = !scheme.empty() && ((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')) &&
                  std::all_of(scheme.begin(), scheme.end(), schemeCharacter);
  if (!isScheme) return true;  // "1a:b" is a relative path to the browser too
  std::string name = lower(scheme);
  return name == "http" || name == "https" || name == "mailto";
}

// A picture of the folder: a file below it, named plainly, without a segment that climbs out
// ("..", also as "%2e%2e") or a query.
bool pictureAllowed(std::string_view url, const std::string& folder) {
  if (folder.empty() || !url.starts_with(folder) || url.size() == folder.size()) return false;
  std::string_view rest = url.substr(folder.size());
  std::string lowered = lower(rest);
  if (lowered.find("%2e") != std::string::npos || lowered.find("%2f") != std::string::npos ||
      lowered.find("%5c") != std::string::npos)
    return false;
  for (char c : rest) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~+%/").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    std::string_view segment = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// An address as an attribute value: bytes outside the URL's own characters percent-encoded
// (a "%" that starts an escape kept), then escaped for HTML.
void appendUrl(std::string& out, std::string_view url) {
  static const char* hex = "0123456789ABCDEF";
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string encoded;
  for (std::size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/:?#[]@!$&()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
    bool escape = c == '%' && i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2]);
    if (plain || escape) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  appendEscaped(out, encoded);
}

// ---- the tree --------------------------------------------------------------------------

struct Document {
  explicit Document(std::string_view text)
      : root(cmark_parse_document(text.data(), text.size(), CMARK_OPT_SAFE | CMARK_OPT_VALIDATE_UTF8)) {}
  ~Document() { cmark_node_free(root); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  cmark_node* root;
};

struct Walk {
  explicit Walk(cmark_node* root) : iter(cmark_iter_new(root)) {}
  ~Walk() { cmark_iter_free(iter); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  cmark_iter* iter;
};

// The text of a part of the tree as a reader reads it (a picture's alt text, a refused
// link's words); line breaks become spaces.
std::string plainOf(cmark_node* node) {
  std::string text;
  Walk walk(node);
  for (cmark_event_type event; (event = cmark_iter_next(walk.iter)) != CMARK_EVENT_DONE;) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(walk.iter);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE: text += literalOf(n); break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: text += ' '; break;
      default: break;
    }
  }
  return text;
}

bool nests(cmark_node_type type) {
  switch (type) {
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK: return true;
    default: return false;
  }
}

class HtmlWriter {
public:
  explicit HtmlWriter(const MarkdownRules& rules) : rules_(rules) {}

  std::string write(cmark_node* root) {
    Walk walk(root);
    for (cmark_event_type event; (event = cmark_iter_next(walk.iter)) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(walk.iter);
      cmark_node_type type = cmark_node_get_type(node);
      if (nests(type)) {
        // A container's tags are written while it lies no deeper than the rules allow.
        if (event == CMARK_EVENT_ENTER) ++depth_;
        bool shown = depth_ <= rules_.maxNesting;
        if (event == CMARK_EVENT_EXIT) --depth_;
        if (shown) container(node, type, event == CMARK_EVENT_ENTER);
        continue;
      }
      if (event == CMARK_EVENT_ENTER && leaf(node, type)) cmark_iter_reset(walk.iter, node, CMARK_EVENT_EXIT);
      else if (event == CMARK_EVENT_EXIT) close(node, type);
    }
    return std::move(out_);
  }

private:
  void container(cmark_node* node, cmark_node_type type, bool entering) {
    switch (type) {
      case CMARK_NODE_BLOCK_QUOTE: out_ += entering ? "<blockquote>\n" : "</blockquote>\n"; break;
      case CMARK_NODE_LIST: {
        bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        if (!entering) out_ += ordered ? "</ol>\n" : "</ul>\n";
        else if (!ordered) out_ += "<ul>\n";
        else if (int start = cmark_node_get_list_start(node); start != 1) out_ += "<ol start=\"" + std::to_string(start) + "\">\n";
        else out_ += "<ol>\n";
        break;
      }
      case CMARK_NODE_ITEM: out_ += entering ? "<li>" : "</li>\n"; break;
      case CMARK_NODE_EMPH: out_ += entering ? "<em>" : "</em>"; break;
      case CMARK_NODE_STRONG: out_ += entering ? "<strong>" : "</strong>"; break;
      case CMARK_NODE_LINK: link(node, entering); break;
      default: break;
    }
  }

  // A refused link keeps its words; the tag is left out at both ends.
  void link(cmark_node* node, bool entering) {
    std::string_view url = cmark_node_get_url(node) ? cmark_node_get_url(node) : "";
    if (!linkAllowed(url)) return;
    if (!entering) {
      out_ += "</a>";
      return;
    }
    out_ += "<a href=\"";
    appendUrl(out_, url);
    out_ += "\"";
    if (std::string_view title = cmark_node_get_title(node) ? cmark_node_get_title(node) : ""; !title.empty()) {
      out_ += " title=\"";
      appendEscaped(out_, title);
      out_ += "\"";
    }
    out_ += ">";
  }

  // Writes a node on its way in; true when what lies below it is written too (or left out),
  // so the walk goes on after it.
  bool leaf(cmark_node* node, cmark_node_type type) {
    switch (type) {
      case CMARK_NODE_PARAGRAPH:
        if (figure(node)) return true;
        if (!inTightItem(node)) out_ += "<p>";
        return false;
      case CMARK_NODE_HEADING: {
        int level = headingLevel(node);
        out_ += "<h" + std::to_string(level) + ">";
        return false;
      }
      case CMARK_NODE_CODE_BLOCK:
        out_ += "<pre><code>";
        appendEscaped(out_, literalOf(node));
        out_ += "</code></pre>\n";
        return true;
      case CMARK_NODE_HTML_BLOCK: {
        // What looks like HTML is shown as typed.
        std::string_view literal = literalOf(node);
        while (!literal.empty() && (literal.back() == '\n' || literal.back() == '\r')) literal.remove_suffix(1);
        out_ += "<p>";
        appendEscaped(out_, literal);
        out_ += "</p>\n";
        return true;
      }
      case CMARK_NODE_THEMATIC_BREAK: out_ += "<hr>\n"; return true;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE: appendEscaped(out_, literalOf(node)); return true;
      case CMARK_NODE_SOFTBREAK: out_ += '\n'; return true;
      case CMARK_NODE_LINEBREAK: out_ += "<br>"; return true;
      case CMARK_NODE_CODE:
        out_ += "<code>";
        appendEscaped(out_, literalOf(node));
        out_ += "</code>";
        return true;
      case CMARK_NODE_IMAGE: image(node); return true;
      default: return false;
    }
  }

  void close(cmark_node* node, cmark_node_type type) {
    if (type == CMARK_NODE_PARAGRAPH) {
      out_ += inTightItem(node) ? "" : "</p>\n";
    } else if (type == CMARK_NODE_HEADING) {
      int level = headingLevel(node);
      out_ += "</h" + std::to_string(level) + ">\n";
    }
  }

  int headingLevel(cmark_node* heading) const {
    return std::clamp(cmark_node_get_heading_level(heading), rules_.topHeading, rules_.lowestHeading);
  }

  // A paragraph of a tight list's item is its item's text alone, as long as the item is shown.
  bool inTightItem(cmark_node* paragraph) const {
    cmark_node* item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM || depth_ > rules_.maxNesting) return false;
    cmark_node* list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
  }

  void imageTag(cmark_node* node) {
    out_ += "<img src=\"";
    appendUrl(out_, cmark_node_get_url(node));
    out_ += "\" alt=\"";
    appendEscaped(out_, plainOf(node));
    out_ += "\" loading=\"lazy\">";
  }

  // A picture of the folder; any other is its text alone.
  void image(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    if (url && pictureAllowed(url, rules_.pictureFolder)) imageTag(node);
    else appendEscaped(out_, plainOf(node));
  }

  // A paragraph that holds one allowed picture and nothing else is a figure, its title the
  // caption.
  bool figure(cmark_node* paragraph) {
    cmark_node* only = cmark_node_first_child(paragraph);
    if (!only || only != cmark_node_last_child(paragraph) || cmark_node_get_type(only) != CMARK_NODE_IMAGE) return false;
    const char* url = cmark_node_get_url(only);
    if (!url || !pictureAllowed(url, rules_.pictureFolder)) return false;
    out_ += "<figure>";
    imageTag(only);
    if (std::string_view title = cmark_node_get_title(only) ? cmark_node_get_title(only) : ""; !title.empty()) {
      out_ += "<figcaption>";
      appendEscaped(out_, title);
      out_ += "</figcaption>";
    }
    out_ += "</figure>\n";
    return true;
  }

  const MarkdownRules& rules_;
  std::string out_;
  int depth_ = 0;
};

}  // namespace

std::string markdownHtml(const std::string& text, const MarkdownRules& rules) {
  Document document(firstCharacters(text, rules.maxCharacters));
  if (!document.root) return "";
  return HtmlWriter(rules).write(document.root);
}

std::string markdownPlainText(const std::string& text, const MarkdownRules& rules) {
  Document document(firstCharacters(text, rules.maxCharacters));
  if (!document.root) return "";
  std::string plain;
  Walk walk(document.root);
  auto endBlock = [&] {
    while (!plain.empty() && (plain.back() == ' ' || plain.back() == '\n')) plain.pop_back();
    if (!plain.empty()) plain += "\n\n";
  };
  for (cmark_event_type event; (event = cmark_iter_next(walk.iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(walk.iter);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
      case CMARK_NODE_ITEM:
      case CMARK_NODE_BLOCK_QUOTE:
        endBlock();
        break;
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK:
        endBlock();
        plain += literalOf(node);
        endBlock();
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE: plain += literalOf(node); break;
      case CMARK_NODE_SOFTBREAK: plain += ' '; break;
      case CMARK_NODE_LINEBREAK: plain += '\n'; break;
      case CMARK_NODE_IMAGE:
        if (event == CMARK_EVENT_ENTER) {
          plain += plainOf(node);
          cmark_iter_reset(walk.iter, node, CMARK_EVENT_EXIT);
        }
        break;
      default: break;
    }
  }
  endBlock();
  while (plain.ends_with('\n')) plain.pop_back();
  return plain;
}

std::string markdownOfPlainText(const std::string& text) {
  std::string out;
  std::string paragraph;  // the lines of the current paragraph, written
  auto endParagraph = [&] {
    if (paragraph.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += paragraph;
    paragraph.clear();
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    start = end + 1;
    if (line.empty()) {
      endParagraph();
      continue;
    }
    if (!paragraph.empty()) paragraph += "\\\n";
    // A mark at the start of a line: a heading, quote, list item, rule or fence.
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    bool numbered = digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')');
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      bool anywhere = std::string_view("\\`*_[<&").find(c) != std::string_view::npos;
      bool first = i == 0 && std::string_view("#>-+=~").find(c) != std::string_view::npos;
      if (anywhere || first || (numbered && i == digits)) paragraph += '\\';
      paragraph += c;
    }
  }
  endParagraph();
  return out;
}

}  // namespace web
