/*
 * Helpers for reading and writing HTTP text: ASCII case-folding and trimming, content types,
 * Accept-Encoding checks, random hex names, query values with percent-decoding, HTTP dates, gzip
 * bodies and UTF-8 sequence checks. The functions keep no shared state; queryValue builds on
 * percentDecode, and acceptsGzip on lowerAscii and trimSpace.
 */
#include "web/HttpText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <zlib.h>

namespace web {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  // Each byte goes to std::tolower as unsigned char, since a negative char value is undefined for
  // it.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Only spaces and tabs are trimmed, the whitespace allowed around header values; CR and LF stay.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A prefix match, so a type with parameters such as "text/html; charset=utf-8" still counts.
bool isTextType(const std::string& type) {
  return type.starts_with("text/html") || type.starts_with("text/javascript") ||
         type.starts_with("text/css") || type.starts_with("application/json");
}

bool acceptsGzip(std::string_view header) {
  std::string value = lowerAscii(header);
  std::size_t start = 0;
  // Using <= rather than < lets the last item be read, including an empty one after a trailing
  // comma.
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    std::string item = value.substr(start, end - start);
    std::size_t semi = item.find(';');
    std::string_view name = trimSpace(std::string_view(item).substr(0, semi));
    // A q of zero refuses the coding: "gzip;q=0" and "gzip;q=0.0" are refused because no digit 1-9
    // follows "q=0", while "gzip;q=0.5" is accepted.
    bool refused = semi != std::string::npos &&
                   item.find("q=0", semi) != std::string::npos &&
                   item.find_first_of("123456789", item.find("q=0", semi) + 3) == std::string::npos;
    if ((name == "gzip" || name == "*") && !refused) return true;
    start = end + 1;
  }
  return false;
}

// Returns two hex characters per byte, so randomHex(16) gives 32 characters.
std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    // An interrupted getrandom is retried; any other failure reads /dev/urandom instead, and if
    // that also fails, an exception is thrown rather than a short or predictable value returned.
    if (n < 0) {
      if (errno == EINTR) continue;
      int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("No source of random numbers");
      n = ::read(fd, raw.data() + got, bytes - got);
      ::close(fd);
      if (n <= 0) throw std::runtime_error("No source of random numbers");
    }
    got += static_cast<std::size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Names and values are decoded with '+' as a space, so for "a=1&b=x+y" the value of b is "x y".
// The first match wins. An item without '=' and an absent name both give "", so the caller cannot
// tell them apart.
std::string queryValue(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    std::size_t eq = item.find('=');
    if (percentDecode(item.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? "" : percentDecode(item.substr(eq + 1), true);
    start = end + 1;
  }
  return "";
}


namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the process's locale.
std::string httpDate(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  // Forty bytes hold the 29 characters this format gives for a four-digit year.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The seconds of an HTTP date in its usual form, or nothing for any other text.
std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  char day[4] = {}, month[4] = {};
  std::tm tm{};
  std::string copy(text);
  int consumed = 0;
  // %n is not counted in the return value and is only stored once the literal " GMT" has matched,
  // so consumed == 0 means the text stopped before it.
  if (std::sscanf(copy.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT%n", day, &tm.tm_mday, month, &tm.tm_year,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 7 || consumed == 0)
    return std::nullopt;
  int m = 0;
  while (m < 12 && std::string_view(kMonths[m]) != month) ++m;
  if (m == 12) return std::nullopt;
  tm.tm_mon = m;
  // sscanf read the full year while std::tm counts from 1900. timegm reads the fields as UTC, the
  // zone HTTP dates are in.
  tm.tm_year -= 1900;
  return static_cast<std::int64_t>(timegm(&tm));
}

// A '%' not followed by two hex digits is kept as it stands and *ok is set to false: "%4" stays
// "%4". Decoded bytes may be any value, NUL included.
std::string percentDecode(std::string_view text, bool plusIsSpace, bool* ok) {
  std::string out;
  if (ok) *ok = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%') {
      auto hexValue = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (ok) *ok = false;
        out += c;
        continue;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string contentTypeFor(const std::filesystem::path& file) {
  // The extension is lower-cased first, so "logo.PNG" is image/png; an unknown extension or none
  // gives application/octet-stream.
  std::string ext = lowerAscii(file.extension().string());
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

std::string gzipCompress(std::string_view data, int level) {
  z_stream z{};
  // A window larger than the text finds nothing more; a smaller one, and the hash table
  // with it, spares most of the 384 KiB that zlib would set up for a few kilobytes of answer.
  int windowBits = 9;
  while (windowBits < 15 && (std::size_t{1} << windowBits) < data.size()) ++windowBits;
  const int memLevel = std::clamp(windowBits - 6, 1, 9);
  // Adding 16 to windowBits asks zlib for a gzip header and trailer rather than zlib's own.
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits + 16, memLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("Cannot start compression");
  // deflateBound sizes the output for the worst case, so one deflate call with Z_FINISH must end
  // the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("Compression failed");
  out.resize(z.total_out);
  return out;
}

// Returns the byte length of the valid UTF-8 sequence starting at `at`, or 0 if the sequence is
// invalid. `at` must lie within `s`, because the first byte is read without a check. For example,
// "\xC3\xA9" gives 2.
std::size_t utf8Length(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(at);
  std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // These checks reject overlong forms (C0, C1, E0 below A0, F0 below 90), UTF-16 surrogates (ED
  // A0 and above) and code points above U+10FFFF.
  if (n == 2 && c < 0xC2) return 0;
  if (n == 3 && c == 0xE0 && byte(at + 1) < 0xA0) return 0;
  if (n == 3 && c == 0xED && byte(at + 1) >= 0xA0) return 0;
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && byte(at + 1) < 0x90) || (c == 0xF4 && byte(at + 1) >= 0x90))) return 0;
  // EF BF BE and EF BF BF encode the noncharacters U+FFFE and U+FFFF.
  if (n == 3 && c == 0xEF && byte(at + 1) == 0xBF && byte(at + 2) >= 0xBE) return 0;
  return n;
}

}  // namespace web
