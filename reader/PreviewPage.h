#pragma once
// "/story/<id>?preview=<token>": a story that readers cannot see yet, for whoever holds a link
// the site signed for it and only until the link's time is up; never a story in the trash or
// one that is gone. Its answer is never kept, by this server or anybody else's cache, and
// search engines are asked to leave it out.

#include <string>

#include "data/Connection.h"
#include "reader/Stories.h"
#include "web/ServerModule.h"

namespace reader {

// The line above a story shown as a preview, saying so and what `notice` says.
std::string previewNoticeHtml(const std::string& notice);
// Whether the request asks for a preview (it has a preview token, good or not).
bool asksForPreview(const web::SiteRequest& request);
web::SitePage previewAnswer(data::Connection& db, const Setup& setup, const web::SiteRequest& request);

}  // namespace reader
