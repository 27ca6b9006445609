// The site's own pages (module.sitePage): built once per content version and per path and
// query, kept gzipped with their entity tag, and answered from memory until the content
// changes. Building costs the database, so a client address may have only so many built a
// minute; one that asks for page after page nobody has asked for yet gets 429.

#include <cstdio>

#include "web/LoaderPage.h"
#include "web/ServerImpl.h"

namespace web {

namespace {

// Longest path and query the site is asked about; longer ones are not its pages.
constexpr std::size_t kMaxSiteTargetLength = 2048;

// The entity tag of a generated body (FNV-1a, 64 bits, with its length); weak, as
// StaticFiles' are, since a gzipped answer carries the same tag.
std::string contentTag(const std::string& body) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : body) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[48];
  std::snprintf(text, sizeof text, "W/\"%016llx-%zx\"", static_cast<unsigned long long>(hash), body.size());
  return text;
}

Counter& pagesBuilt() {
  static Counter& counter =
      Metrics::process().counter("quorvel_pages_built_total", "Site pages built (not answered from the page cache)");
  return counter;
}

}  // namespace

PageCache::Page Server::Impl::buildPage(const SiteRequest& request, std::uint64_t version) {
  std::optional<SitePage> page = module.sitePage(request);
  if (!page) return nullptr;
  pagesBuilt().add();
  auto kept = std::make_shared<KeptPage>();
  kept->version = version;
  kept->status = page->status;
  const bool loader = page->contentType.empty();
  kept->contentType = loader ? "text/html; charset=utf-8" : page->contentType;
  auto body = std::make_shared<std::string>(loader ? web::loaderPage(module, page->slots) : std::move(page->body));
  kept->etag = contentTag(*body);
  if (isTextType(kept->contentType) && body->size() > module.CompressionMinTextSize)
    kept->gzipped = std::make_shared<const std::string>(gzipCompress(*body, module.CompressionLevel));
  kept->body = std::move(body);
  kept->lastModified = page->lastModified;
  kept->cacheControl = std::move(page->cacheControl);
  // A page the site could not build now (5xx) is asked for again; one that depends on more
  // than its address is never kept.
  kept->keep = page->keep && page->status < 500;
  return kept;
}

std::optional<Response> Server::Impl::sitePage(const Reply& reply, const Request& request, std::string_view path,
                                               const Caller& caller) {
  std::string_view target = sv(request.target());
  if (target.size() > kMaxSiteTargetLength) return std::nullopt;
  const std::string_view query = target.size() > path.size() ? target.substr(path.size() + 1) : std::string_view();
  const std::uint64_t version = module.ContentVersion ? module.ContentVersion() : 0;
  bool refused = false;
  auto build = [&]() -> PageCache::Page {
    if (!pageBuilds.allow(limitKeyOf(caller.client))) {
      refused = true;
      return nullptr;
    }
    return buildPage(SiteRequest{std::string(path), std::string(query), caller.client}, version);
  };
  PageCache::Page page = module.ContentVersion
      ? pages.get(pageKey(path, query), version, build, [](const KeptPage& p) { return p.keep; })
      : build();
  if (refused) {
    Response res = respond(reply, http::status::too_many_requests, "text/plain; charset=utf-8",
                           "Too many pages asked for from your address. Please try again in a minute.");
    res.set(http::field::retry_after, std::to_string(pageBuilds.retryAfter(limitKeyOf(caller.client))));
    return res;
  }
  if (!page) return std::nullopt;
  if (page->status == 200 && module.PageServed)
    module.PageServed(SiteRequest{std::string(path), std::string(query), caller.client});
  return keptPageAnswer(reply, request, *page);
}

Response Server::Impl::loaderPage(const Reply& reply, const Request& request) {
  const std::uint64_t version = module.ContentVersion ? module.ContentVersion() : 0;
  // No path spells this key: paths start with "/".
  PageCache::Page page = pages.get(
      "loader", version,
      [&]() -> PageCache::Page {
        auto kept = std::make_shared<KeptPage>();
        kept->version = version;
        kept->contentType = "text/html; charset=utf-8";
        auto body = std::make_shared<const std::string>(web::loaderPage(module));
        kept->etag = contentTag(*body);
        if (body->size() > module.CompressionMinTextSize)
          kept->gzipped = std::make_shared<const std::string>(gzipCompress(*body, module.CompressionLevel));
        kept->body = std::move(body);
        return kept;
      },
      [](const KeptPage&) { return true; });
  return keptPageAnswer(reply, request, *page);
}

// Validators from the body (and the time the site gives, if any), so that a browser or
// crawler asking again with them gets 304 until the content changes.
Response Server::Impl::keptPageAnswer(const Reply& reply, const Request& request, const KeptPage& page) {
  StaticBody validators;
  validators.found = true;
  validators.etag = page.etag;
  validators.modifiedSeconds = page.lastModified;
  auto header = [&](http::field field) -> std::optional<std::string_view> {
    auto it = request.find(field);
    return it == request.end() ? std::nullopt : std::optional(sv(it->value()));
  };
  auto ifNoneMatch = header(http::field::if_none_match);
  auto ifModifiedSince = page.lastModified > 0 ? header(http::field::if_modified_since) : std::nullopt;
  const bool unchanged = page.status == 200 && notModified(validators, ifNoneMatch ? &*ifNoneMatch : nullptr,
                                                           ifModifiedSince ? &*ifModifiedSince : nullptr);
  // The headers as respond() makes them for this type, without compressing anything again.
  Response res = respond(reply, unchanged ? http::status::not_modified : static_cast<http::status>(page.status),
                         page.contentType, std::string());
  res.set(http::field::cache_control, page.cacheControl.empty() ? "no-cache" : page.cacheControl);
  res.set(http::field::etag, page.etag);
  if (page.lastModified > 0) res.set(http::field::last_modified, httpDate(page.lastModified));
  if (!unchanged) {
    if (page.gzipped && reply.gzipOk) {
      res.body().share(page.gzipped);
      res.set(http::field::content_encoding, "gzip");
    } else {
      res.body().share(page.body);
    }
  }
  res.prepare_payload();
  return res;
}

}  // namespace web
