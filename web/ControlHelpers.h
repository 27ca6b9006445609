#pragma once
// What the controls' files share: names and checks of values, not for the site's code.

#include <cstddef>
#include <optional>

#include "web/Control.h"

namespace web::detail {

// The browser's name of a text alignment.
const char* alignmentName(TAlignment a);
// An index the browser sent, when it is an integer in [lowest, count); checked before any
// narrowing, so that no huge number wraps round into range.
std::optional<int> indexValue(const Json& value, long long lowest, std::size_t count);

}  // namespace web::detail
