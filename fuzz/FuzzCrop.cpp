// Crop arithmetic and names from browser text: no input crashes, overflows or gives a value
// outside what the callers rely on.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imaging/FrontImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Five crop values separated by "|", as the crop window receives them.
  float values[5] = {-1, -1, -1, -1, -1};
  std::size_t start = 0;
  for (int i = 0; i < 5 && start <= text.size(); ++i) {
    std::size_t end = text.find('|', start);
    if (end == std::string_view::npos) end = text.size();
    values[i] = imaging::parseCropValue(text.substr(start, end - start));
    if (!std::isfinite(values[i])) std::abort();
    start = end + 1;
  }
  imaging::Rect rect = imaging::sourceRect(values[0], values[1], values[2], values[3], values[4]);
  (void)rect;

  imaging::Format format = imaging::formatFromExtension(text);
  if (format != imaging::Format::Unknown) {
    std::string path = imaging::frontImagePath(text, format);
    if (!path.ends_with(format == imaging::Format::Jpeg ? "_480x270.jpg" : "_480x270.png")) std::abort();
  }
  try {
    std::string name = imaging::uploadFileName(text);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
      std::abort();
  } catch (const imaging::Error&) {
  }
  return 0;
}
