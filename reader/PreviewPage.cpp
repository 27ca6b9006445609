/*
 * Answers a request for a story preview. previewAnswer takes the token from the query and the
 * story id from the path. It checks the token against the database for that id at the current
 * time, and only if that passes does it load the story through the preview loader. Every outcome,
 * found or not, goes through privateDocument, so no preview answer is kept or cached.
 * asksForPreview decides whether a request takes this path at all, and previewNoticeHtml builds
 * the escaped line shown above the story.
 */
#include "reader/PreviewPage.h"

#include <ctime>

#include "data/PreviewLinks.h"
#include "reader/ListPages.h"
#include "reader/Pages.h"
#include "reader/Sections.h"
#include "web/HttpText.h"

namespace reader {

namespace {

// A token is its expiry and a signature in hex: anything much longer is none.
constexpr std::size_t kMaxTokenLength = 128;

// Clearing keep stops this server from storing the answer, and "private, no-store" tells every
// other cache not to store it either.
web::SitePage privateDocument(std::string html, int status) {
  web::SitePage page;
  page.contentType = "text/html; charset=utf-8";
  page.body = std::move(html);
  page.status = status;
  page.keep = false;
  page.cacheControl = "private, no-store";
  return page;
}

}  // namespace

std::string previewNoticeHtml(const std::string& notice) {
  return "<p class=\"reader-preview\" role=\"note\"><strong>Preview</strong> \u2013 " + xmlText(notice) + "</p>";
}

bool asksForPreview(const web::SiteRequest& request) {
  return !web::queryValue(request.query, data::kPreviewParameter).empty();
}

web::SitePage previewAnswer(data::Connection& db, const Setup& setup, const web::SiteRequest& request) {
  const std::vector<Section> sections = loadSections(db);
  const std::string token = web::queryValue(request.query, data::kPreviewParameter);
  const std::optional<long long> id = storyIdFromPath(request.path);
  // The id must parse and the token must be short before the database is asked, so an oversized
  // token never reaches previewTokenValid.
  const bool signedForIt = id && token.size() <= kMaxTokenLength &&
                           data::previewTokenValid(db, *id, token, static_cast<std::int64_t>(std::time(nullptr)));
  const std::optional<Story> story = signedForIt ? loadStoryForPreview(db, *id) : std::nullopt;
  // A bad or expired token and a missing story all get the same 404, so the answer never shows
  // which of them failed.
  if (!story)
    return privateDocument(messagePageHtml(setup, sections, "Preview not available",
                                           "This preview link has run out or is not valid, or the story is no "
                                           "longer there."),
                           404);
  // The story counts as published when the ordinary loader, the one the public story page uses,
  // finds it as well.
  const bool published = loadStory(db, story->id).has_value();
  const std::string notice = published ? "this story is published; readers see it at its own address."
                                        : "readers cannot see this story until it is published.";
  return privateDocument(previewPageHtml(setup, sections, *story, notice), 200);
}

}  // namespace reader
