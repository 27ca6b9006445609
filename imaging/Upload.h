#pragma once
// Uploads into the image folder: only real JPEG and PNG pictures, and never over a file that
// is there already.

#include "imaging/FrontImage.h"

#include <string>

namespace imaging {

// Whether the file at `path` holds a picture of `format` (Jpeg or Png): it starts with that
// format's signature and libvips reads its header as that format. Reads only the header.
// Throws Error when the file cannot be opened at all.
bool holdsPicture(const std::string& path, Format format);

// Copies `source` into `folder` (a path ending in "/") as `name`, or, when that name is taken,
// as the first free of numberedName(name, 1), (name, 2), …, and gives back the name used. A
// name is taken when a file has it, when it is the front image name (or its 2x companion's) of
// a file there, or when its own front image names are taken: so neither the upload nor a
// front image later cut from it can replace a file. The name is claimed in one step that fails rather than replaces.
// Throws Error naming the file and the system's reason.
std::string storeUpload(const std::string& source, const std::string& folder, const std::string& name);

}  // namespace imaging
