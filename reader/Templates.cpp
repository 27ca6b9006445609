#include "reader/Templates.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "reader/Pages.h"

namespace embedded {
std::map<std::string, std::string> readerTemplates();
}

namespace reader {

namespace {

const std::map<std::string, std::string>& templates() {
  static const std::map<std::string, std::string> all = [] {
    // Set once, before any page is made: mstch's escaping is process-wide.
    mstch::config::escape = [](const std::string& text) { return xmlText(text); };
    return embedded::readerTemplates();
  }();
  return all;
}

std::string hashName(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a: the same name on every server
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  static const char* hex = "0123456789abcdef";
  std::string name;
  for (int shift = 60; shift >= 0; shift -= 4) name += hex[(hash >> shift) & 15];
  return name;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool wordChar(unsigned char c) { return (c >= '0' && c <= '9') || (lowerAscii(static_cast<char>(c)) >= 'a' && lowerAscii(static_cast<char>(c)) <= 'z') || c >= 0x80; }

// The length of the word of `words` that begins at `at`, 0 when none does.
std::size_t wordAt(const std::string& text, std::size_t at, const std::vector<std::string>& words) {
  if (at > 0 && wordChar(static_cast<unsigned char>(text[at - 1]))) return 0;
  for (const std::string& word : words) {
    if (word.empty() || at + word.size() > text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = lowerAscii(text[at + i]) == lowerAscii(word[i]);
    if (same) return word.size();
  }
  return 0;
}

constexpr std::size_t kMostRenderedKept = 256;
// Contexts larger than this (a page of search results, a long story) are rendered each time.
constexpr std::size_t kLongestKeptKey = 16 * 1024;

// Appends a text that stands for `node` and nothing else to `key`: false for what has no
// such text (a lambda or an object that computes its values), or once the text grows long.
bool contextKey(const mstch::node& node, std::string& key) {
  struct Visitor : boost::static_visitor<bool> {
    std::string& key;
    explicit Visitor(std::string& k) : key(k) {}
    bool text(char kind, const std::string& value) const {
      key += kind;
      key += std::to_string(value.size());
      key += ':';
      key += value;
      return key.size() <= kLongestKeptKey;
    }
    bool operator()(std::nullptr_t) const { return text('n', ""); }
    bool operator()(const std::string& value) const { return text('s', value); }
    bool operator()(int value) const { return text('i', std::to_string(value)); }
    bool operator()(double value) const { return text('d', std::to_string(value)); }
    bool operator()(bool value) const { return text('b', value ? "1" : "0"); }
    bool operator()(const mstch::lambda&) const { return false; }
    bool operator()(const std::shared_ptr<mstch::object>&) const { return false; }
    bool operator()(const mstch::map& map) const {
      key += '{';
      for (const auto& [name, value] : map)
        if (!text('k', name) || !boost::apply_visitor(*this, value)) return false;
      key += '}';
      return true;
    }
    bool operator()(const mstch::array& array) const {
      key += '[';
      for (const auto& value : array)
        if (!boost::apply_visitor(*this, value)) return false;
      key += ']';
      return true;
    }
  };
  return boost::apply_visitor(Visitor(key), node);
}

}  // namespace

std::string render(const std::string& name, const mstch::node& context) {
  const auto& all = templates();
  auto found = all.find(name);
  if (found == all.end()) throw std::runtime_error("no page template " + name);
  // mstch reads every partial it is handed on every render, so each template is handed only
  // those it names, itself or through another.
  static const std::map<std::string, std::map<std::string, std::string>> partials = [&all] {
    std::map<std::string, std::map<std::string, std::string>> byTemplate;
    for (const auto& [templateName, text] : all) {
      std::map<std::string, std::string>& used = byTemplate[templateName];
      std::vector<const std::string*> toRead{&text};
      while (!toRead.empty()) {
        const std::string& read = *toRead.back();
        toRead.pop_back();
        for (std::size_t at = read.find("{{>"); at != std::string::npos; at = read.find("{{>", at + 3)) {
          std::size_t end = read.find("}}", at);
          if (end == std::string::npos) break;
          std::string partial = read.substr(at + 3, end - at - 3);
          partial.erase(0, partial.find_first_not_of(' '));
          partial.erase(partial.find_last_not_of(' ') + 1);
          auto named = all.find(partial);
          if (named != all.end() && used.emplace(partial, named->second).second) toRead.push_back(&named->second);
        }
      }
    }
    return byTemplate;
  }();
  // The same context renders the same page, and the front page renders the same few for
  // every session while the content stays the same: those are kept.
  std::string key;
  if (!contextKey(context, key)) return mstch::render(found->second, context, partials.at(name));
  key.insert(0, name + "\n");
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const std::string>> rendered;
  {
    std::lock_guard lock(mutex);
    if (auto kept = rendered.find(key); kept != rendered.end()) return *kept->second;
  }
  auto html = std::make_shared<const std::string>(mstch::render(found->second, context, partials.at(name)));
  std::lock_guard lock(mutex);
  // Bounded: pages made from readers' searches must not fill memory; when full, start again.
  if (rendered.size() >= kMostRenderedKept) rendered.clear();
  rendered.emplace(std::move(key), html);
  return *html;
}

const std::string& readerStylesheet() {
  static const std::string css = templates().at("reader.css");
  return css;
}

const std::string& readerStylesheetPath() {
  static const std::string path = "/reader-" + hashName(readerStylesheet()) + ".css";
  return path;
}

std::string markedHtml(const std::string& text, const std::vector<std::string>& words) {
  std::string html, plain;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = wordAt(text, i, words);
    if (n == 0) {
      plain += text[i++];
      continue;
    }
    html += xmlText(plain) + "<mark>" + xmlText(text.substr(i, n)) + "</mark>";
    plain.clear();
    i += n;
  }
  return html + xmlText(plain);
}

}  // namespace reader
