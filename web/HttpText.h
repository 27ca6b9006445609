#pragma once
// The text of HTTP: percent decoding, query values, dates, content types, Accept-Encoding,
// gzip, and random hex for names nobody may guess.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace web {

std::string lowerAscii(std::string_view text);
// `text` without the spaces and tabs around it (HTTP's optional whitespace).
std::string_view trimSpace(std::string_view text);
// `text` with %XX decoded (and + as space when `plusIsSpace`); `ok` turns false at a % that
// starts no escape, which is kept as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace, bool* ok = nullptr);
// The decoded value of `name` in a query string ("a=1&b=2"), or "" when it is not there.
std::string queryValue(std::string_view query, std::string_view name);
// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the process's locale; and back.
std::string httpDate(std::int64_t seconds);
std::optional<std::int64_t> parseHttpDate(std::string_view text);
std::string contentTypeFor(const std::filesystem::path& file);
// Text types that are worth compressing.
bool isTextType(const std::string& type);
// Whether an Accept-Encoding value allows gzip.
bool acceptsGzip(std::string_view header);
std::string gzipCompress(std::string_view data, int level);
// `bytes` random bytes from the system, as hex.
std::string randomHex(std::size_t bytes);
// Length of the UTF-8 sequence at `at` in `s`, or 0 when it is none: malformed, overlong, a
// surrogate, past U+10FFFF, or one of the noncharacters U+FFFE and U+FFFF that XML refuses.
std::size_t utf8Length(std::string_view s, std::size_t at);

}  // namespace web
