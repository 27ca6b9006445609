/*
 * Turns two versions of a story into one HTML fragment: title, short text and tags as removed and
 * added values, pictures by path, and the text as a line diff with unchanged runs folded.
 * lineDiff() trims the lines both texts share at the start and end, then finds a longest common
 * subsequence of the middle in a table of 16-bit counts. It falls back to all removed then all
 * added when that table would be too large. textHtml() shows the lines within kContext of a change
 * and replaces each other unchanged run with one count row. Text taken from a version passes
 * through htmlEscape.
 */
#include "editor/StoryDiff.h"

#include <algorithm>
#include <cstdint>

#include "web/Html.h"

using web::htmlEscape;

namespace {

// The line table of a comparison holds at most this many cells (two bytes each), so that a
// comparison of two long texts costs a few megabytes at most.
constexpr std::size_t kMostCells = 2'000'000;
// Unchanged lines shown around each change; longer unchanged runs are folded.
constexpr std::size_t kContext = 2;

// Splits on \n and drops one trailing \r per line, so Windows line ends compare equal to Unix
// ones. "a\r\nb\n" gives "a", "b" and a last empty line, and an empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t from = 0;
  while (true) {
    std::size_t end = text.find('\n', from);
    std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// An empty side shows as "(empty)", so a cleared field still shows what was removed.
std::string fieldHtml(const char* name, const std::string& older, const std::string& newer) {
  std::string out = "<h3>" + std::string(name) + "</h3>";
  if (older == newer) return out + "<p class=\"same\">Unchanged</p>";
  return out + "<p><del>" + (older.empty() ? "(empty)" : htmlEscape(older)) + "</del></p><p><ins>" +
         (newer.empty() ? "(empty)" : htmlEscape(newer)) + "</ins></p>";
}

std::string textHtml(const std::string& older, const std::string& newer) {
  std::string out = "<h3>Text</h3>";
  if (older == newer) return out + "<p class=\"same\">Unchanged</p>";
  const std::vector<DiffLine> lines = lineDiff(older, newer);
  // Which unchanged lines are near enough to a change to be shown.
  std::vector<bool> shown(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == DiffLine::same) continue;
    const std::size_t from = i >= kContext ? i - kContext : 0;
    for (std::size_t j = from; j < lines.size() && j <= i + kContext; ++j) shown[j] = true;
  }
  out += "<table class=\"diff\">";
  std::size_t folded = 0;
  // Writes one row for the run of hidden lines counted since the last shown line, then resets the
  // count. It is called before each shown line and once at the end.
  auto fold = [&] {
    if (folded == 0) return;
    out += "<tr class=\"fold\"><td></td><td>\u2026 " + std::to_string(folded) + " unchanged line" +
           (folded == 1 ? "" : "s") + " \u2026</td></tr>";
    folded = 0;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!shown[i]) {
      ++folded;
      continue;
    }
    fold();
    const DiffLine& line = lines[i];
    // Removed lines are marked with a minus sign (U+2212).
    const char* mark = line.kind == DiffLine::removed ? "\u2212" : line.kind == DiffLine::added ? "+" : "";
    const char* cls = line.kind == DiffLine::removed ? "removed" : line.kind == DiffLine::added ? "added" : "same";
    const std::string body = htmlEscape(line.text);
    out += "<tr class=\"" + std::string(cls) + "\"><td>" + mark + "</td><td>";
    if (line.kind == DiffLine::removed) out += "<del>" + body + "</del>";
    else if (line.kind == DiffLine::added) out += "<ins>" + body + "</ins>";
    else out += body;
    out += "</td></tr>";
  }
  fold();
  return out + "</table>";
}

std::string picturesHtml(const StoryVersion& older, const StoryVersion& newer) {
  const struct {
    const char* name;
    const std::string StoryVersion::*file;
  } pictures[] = {{"Front image", &StoryVersion::frontImage},
                  {"Original picture", &StoryVersion::originalImage},
                  {"Story image", &StoryVersion::storyImage},
                  {"Thumbnail", &StoryVersion::thumbImage}};
  std::string out = "<h3>Pictures</h3>";
  bool changed = false;
  // A bare folder ("/images/") is how a save without that picture stores it: no picture.
  auto file = [](const std::string& path) { return !path.empty() && path.back() == '/' ? std::string() : path; };
  // Reaches each picture through a pointer to its member and lists only the pictures whose file
  // differs.
  for (const auto& picture : pictures) {
    const std::string a = file(older.*picture.file);
    const std::string b = file(newer.*picture.file);
    if (a == b) continue;
    changed = true;
    out += "<p>" + std::string(picture.name) + ": <del>" + (a.empty() ? "(none)" : htmlEscape(a)) + "</del> \u2192 <ins>" +
           (b.empty() ? "(none)" : htmlEscape(b)) + "</ins></p>";
  }
  return changed ? out : out + "<p class=\"same\">Unchanged</p>";
}

}  // namespace

std::vector<DiffLine> lineDiff(const std::string& older, const std::string& newer) {
  const std::vector<std::string> a = linesOf(older), b = linesOf(newer);
  // The lines both begin and end with need no table.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;

  std::vector<DiffLine> out;
  for (std::size_t i = 0; i < head; ++i) out.push_back({DiffLine::same, a[i]});
  // The table is built only when both middles are non-empty, it has at most kMostCells cells, and
  // each side stays below 65535 lines so no count overflows 16 bits. Otherwise the middle reads as
  // all removed, then all added.
  if (n > 0 && m > 0 && (n + 1) * (m + 1) <= kMostCells && n < 65535 && m < 65535) {
    // Longest common subsequence of the middle lines, read from the end.
    std::vector<std::uint16_t> lcs((n + 1) * (m + 1), 0);
    // at(i, j) is the length of the longest common subsequence of a's middle from line i and b's
    // middle from line j; row n and column m stay 0.
    auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return lcs[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;)
        at(i, j) = a[head + i] == b[head + j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                              : std::max(at(i + 1, j), at(i, j + 1));
    std::size_t i = 0, j = 0;
    // Walks forward through the table. A tie prefers removing, so within a changed block the
    // removed lines come before the added ones.
    while (i < n && j < m) {
      if (a[head + i] == b[head + j]) {
        out.push_back({DiffLine::same, a[head + i]});
        ++i, ++j;
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        out.push_back({DiffLine::removed, a[head + i++]});
      } else {
        out.push_back({DiffLine::added, b[head + j++]});
      }
    }
    for (; i < n; ++i) out.push_back({DiffLine::removed, a[head + i]});
    for (; j < m; ++j) out.push_back({DiffLine::added, b[head + j]});
  } else {
    for (std::size_t i = 0; i < n; ++i) out.push_back({DiffLine::removed, a[head + i]});
    for (std::size_t j = 0; j < m; ++j) out.push_back({DiffLine::added, b[head + j]});
  }
  for (std::size_t i = a.size() - tail; i < a.size(); ++i) out.push_back({DiffLine::same, a[i]});
  return out;
}

std::string differenceHtml(const StoryVersion& older, const StoryVersion& newer) {
  // The styles are scoped to the q-story-diff class so they do not reach the page around the
  // fragment.
  std::string out = "<div class=\"q-story-diff\"><style>"
                    ".q-story-diff{font:13px/1.45 sans-serif;padding:4px 8px;height:100%;overflow:auto;box-sizing:border-box}"
                    ".q-story-diff h3{font-size:13px;margin:10px 0 2px}"
                    ".q-story-diff p{margin:2px 0;white-space:pre-wrap}"
                    ".q-story-diff .same{color:#555}"
                    ".q-story-diff del{background:#fbe3e3;color:#7a1010}"
                    ".q-story-diff ins{background:#e0f3e0;color:#0d4f12;text-decoration:none}"
                    ".q-story-diff table{border-collapse:collapse;width:100%}"
                    ".q-story-diff td{vertical-align:top;white-space:pre-wrap;padding:0 4px}"
                    ".q-story-diff td:first-child{width:1em;color:#555}"
                    ".q-story-diff tr.removed{background:#fbe3e3}.q-story-diff tr.added{background:#e0f3e0}"
                    ".q-story-diff tr.fold td{color:#555;font-style:italic}"
                    "</style>";
  out += "<p><strong>From</strong> " + htmlEscape(older.name()) + "<br><strong>To</strong> " + htmlEscape(newer.name()) + "</p>";
  out += fieldHtml("Title", older.title, newer.title);
  out += fieldHtml("Short text", older.shortText, newer.shortText);
  out += textHtml(older.text, newer.text);
  out += fieldHtml("Tags", older.tags, newer.tags);
  out += picturesHtml(older, newer);
  return out + "</div>";
}
