#pragma once
// JSON from outside the server. nlohmann's values copy, compare and print themselves
// recursively, so a document nested a hundred thousand levels deep would overflow the stack
// of whichever thread touched it next; such a document is refused before it is built.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace web {

// Deep enough for anything the browser runtime sends (a few levels), far from the stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether no array or object in `text` lies deeper than `maxDepth` levels. Brackets inside
// strings do not count; the text need not be valid JSON.
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// The parsed document, or a discarded value when the text is no JSON or nests too deep.
nlohmann::json parseOutsideJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

}  // namespace web
