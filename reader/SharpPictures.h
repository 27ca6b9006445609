#pragma once
// Pictures for screens with two device pixels to the page pixel. A front image
// "<name>_480x270.<ext>" may have a companion of twice its size, "<name>_960x540.<ext>", cut
// from the same region beside it; where the companion's file is there, pages offer it.

#include <string>

namespace reader {

// Where the pictures of the web folder `webPath` ("/images/") lie on disk (a folder ending
// in "/"). Set at start, before any page is made; until then no companion is found.
void usePictureFolder(const std::string& webPath, const std::string& diskFolder);

// The address of the 2x companion of the front image at `frontUrl`, when its file is in the
// picture folder; empty for every other address and for a front image without one.
std::string sharpCompanion(const std::string& frontUrl);

// ` srcset="<front> 1x, <companion> 2x"` (escaped for the page) for an <img> showing the
// front image at `frontUrl` (as stored), or empty when it has no companion.
std::string srcsetAttribute(const std::string& frontUrl);

}  // namespace reader
