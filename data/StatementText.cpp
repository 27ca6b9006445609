/*
 * Text helpers for statements: quoting an identifier in backquotes, and telling whether a
 * statement is a plain read that leaves no server session state.
 */
#include "data/StatementText.h"

#include <string_view>

namespace data {

std::string quoteName(const std::string& name) {
  std::string quoted = "`";
  for (char c : name) {
    // A backquote inside the name is doubled: a`b becomes `a``b`.
    if (c == '`') quoted.push_back('`');
    quoted.push_back(c);
  }
  return quoted + "`";
}

bool plainRead(const std::string& statement) {
  std::string bare;  // the text outside quotes and comments, in lower case
  scanStatement(statement, [&](std::size_t i, std::string&) -> std::size_t {
    bare.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(statement[i]))));
    return 0;
  });
  const std::size_t start = bare.find_first_not_of(" \t\r\n(");
  if (start == std::string::npos) return false;
  auto startsWith = [&](std::string_view verb) {
    return bare.compare(start, verb.size(), verb) == 0 &&
           (start + verb.size() == bare.size() || !isNameChar(bare[start + verb.size()]));
  };
  if (!startsWith("select") && !startsWith("show")) return false;
  // These are found anywhere outside quotes, even inside a longer name such as "lockout". Any
  // match makes the statement count as not plain, so it is always read from the database.
  for (const char* word : {"@", "into", "lock", "last_insert_id", "nextval", "setval"})
    if (bare.find(word) != std::string::npos) return false;
  return true;
}

}  // namespace data
