#pragma once
// A picture uploaded by an editor, stored in the site's image folder after the same checks
// for every window that takes one: a JPEG or PNG by name and by content, under a free name.

#include <optional>
#include <string>

#include "web/Control.h"

// Stores the upload in the image folder and returns its file name there ("logo-1.png");
// tells the editor why and returns nothing when it is refused.
std::optional<std::string> storeUploadedPicture(web::UploadedFile& upload);

// The folder on disk that the site's image folder ("/images/") is served from, ending with "/".
std::string imageFolderOnDisk();

// What went wrong with a picture as the browser is told it: the file named as it lies in the
// data folder ("images/a_480x270.jpg"), never the server's folders around it.
std::string withoutDataFolder(const std::string& text);
