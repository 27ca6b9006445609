// Names, crop values and rectangles: the arithmetic of a front image, free of any pixels.
#include "imaging/FrontImage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "settings/Settings.h"

namespace imaging {
namespace {

std::string upperCase(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return result;
}

// Position of the extension's "." within the last component of `path`, or npos. A "." in a
// folder name is not an extension.
std::size_t extensionDot(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return dot;
  if (slash != std::string_view::npos && dot < slash) return std::string_view::npos;
  return dot;
}

// A product that does not fit in a long long would make the cast undefined; such a region
// lies far outside any image anyway, so it is pinned well beyond every real pixel.
long long roundedProduct(float value, float factor) {
  constexpr double limit = 9.0e15;
  const double product = std::nearbyint(static_cast<double>(value) * static_cast<double>(factor));
  if (std::isnan(product)) return 0;
  return static_cast<long long>(std::clamp(product, -limit, limit));
}

}  // namespace

Format formatFromExtension(std::string_view path) {
  const std::size_t dot = extensionDot(path);
  if (dot == std::string_view::npos) return Format::Unknown;
  const std::string extension = upperCase(path.substr(dot + 1));
  if (extension.find("JPG") != std::string::npos || extension.find("JPEG") != std::string::npos)
    return Format::Jpeg;
  if (extension.find("PNG") != std::string::npos) return Format::Png;
  return Format::Unknown;
}

std::string frontImagePath(std::string_view path, Format format, int width, int height) {
  if (format == Format::Unknown) throw Error("Uknown file extension");
  const std::size_t dot = extensionDot(path);
  std::string result(path.substr(0, dot));
  result += '_' + std::to_string(width) + 'x' + std::to_string(height);
  result += format == Format::Jpeg ? ".jpg" : ".png";
  return result;
}

std::string sharpImagePath(std::string_view path, Format format) {
  return frontImagePath(path, format, kSharpWidth, kSharpHeight);
}

float parseCropValue(std::string_view text) {
  // std::from_chars never consults the locale, so "16.67" reads the same on a server whose
  // regional decimal separator is ",". It also takes no blanks, no "+" and no hex, which the
  // browser's number text never contains.
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || error != std::errc() || stop != end) return -1;
  const float single = static_cast<float>(value);
  if (!std::isfinite(single)) return -1;
  return single;
}

Rect sourceRect(float x, float y, float w, float h, float a) {
  Rect rect;
  rect.left = roundedProduct(x, a);
  rect.top = roundedProduct(y, a);
  rect.right = rect.left + roundedProduct(w, a);
  rect.bottom = rect.top + roundedProduct(h, a);
  return rect;
}

std::uint64_t maxImagePixels() {
  return settings::number("QUORVEL_MAX_IMAGE_PIXELS", 250'000'000, 1, std::uint64_t(1) << 40);
}

std::string uploadFileName(std::string_view clientName) {
  // Browsers on Windows may send the whole client path, with either separator.
  const std::size_t separator = clientName.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? clientName : clientName.substr(separator + 1);
  if (name.empty() || name == "." || name == "..")
    throw Error("The uploaded file has no usable name");
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) throw Error("The uploaded file's name contains control characters");
  return std::string(name);
}

Format uploadFormat(std::string_view name) {
  const std::size_t dot = extensionDot(name);
  if (dot == std::string_view::npos) return Format::Unknown;
  const std::string extension = upperCase(name.substr(dot + 1));
  if (extension == "JPG" || extension == "JPEG") return Format::Jpeg;
  if (extension == "PNG") return Format::Png;
  return Format::Unknown;
}

std::string numberedName(std::string_view name, int number) {
  if (number == 0) return std::string(name);
  const std::size_t dot = std::min(extensionDot(name), name.size());
  return std::string(name.substr(0, dot)) + '-' + std::to_string(number) + std::string(name.substr(dot));
}

}  // namespace imaging
