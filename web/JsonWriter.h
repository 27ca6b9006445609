#pragma once
// JSON written straight into a text, for the large answers (a whole page of controls) that
// would otherwise be built as a tree of values first and then written out. It writes the same
// text as Json::dump with invalid UTF-8 replaced, which the rest of the answer is written with.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace web {

using Json = nlohmann::json;

class JsonWriter {
public:
  explicit JsonWriter(std::string& out);

  // Punctuation is the caller's: the writer only writes values and keys.
  void raw(std::string_view text) { out_.append(text); }
  void raw(char c) { out_.push_back(c); }
  // `"key":`
  void key(std::string_view name);
  void string(std::string_view text);
  void value(const Json& value);

private:
  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
};

}  // namespace web
