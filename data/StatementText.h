#pragma once
// Reading the text of a statement: names compared as the server compares them, and the parts
// of the text that are statement rather than quoted strings, quoted names or comments.
// For the query layer only.

#include <algorithm>
#include <cctype>
#include <string>

namespace data {

// Letter case is ignored for ASCII letters only, as the server does for column names here;
// asked for every field of every row read, so without the locale's tolower.
inline bool sameName(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](unsigned char x, unsigned char y) { return x == y || lower(x) == lower(y); });
}

inline bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
inline bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Walks a statement and reports every character that is real statement text, skipping
// quoted strings, quoted names and comments, so that a colon or a "from" inside them
// is left alone. `visit(i)` returns how many characters it consumed (0 = just this one).
template <typename Visit>
std::string scanStatement(const std::string& sql, Visit visit) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      std::size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\\' && c != '`') { j += 2; continue; }
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) { j += 2; continue; }
          break;
        }
        ++j;
      }
      j = std::min(j + 1, n);
      out.append(sql, i, j - i);
      i = j;
    } else if ((c == '-' && i + 2 < n && sql[i + 1] == '-' && std::isspace(static_cast<unsigned char>(sql[i + 2]))) ||
               c == '#') {
      const std::size_t end = sql.find('\n', i);
      const std::size_t j = end == std::string::npos ? n : end;
      out.append(sql, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      const std::size_t j = end == std::string::npos ? n : end + 2;
      out.append(sql, i, j - i);
      i = j;
    } else {
      const std::size_t used = visit(i, out);
      if (used == 0) { out.push_back(c); ++i; }
      else i += used;
    }
  }
  return out;
}

// A name quoted for the statement's text.
std::string quoteName(const std::string& name);

// Whether a statement only reads, leaving nothing in the server's session for the next
// user of the connection: a select or show that sets no variable, takes no lock and touches no
// insert id or sequence. Anything else counts as leaving state.
bool plainRead(const std::string& statement);

}  // namespace data
