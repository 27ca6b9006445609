// GET /api/start: the start answer of a reader who holds no session. It is the same for every
// reader at one window size and page path while the content stays the same, so it is built
// once per content version and kept gzipped with its entity tag, like the site's pages; a
// reader costs no session and no database query until they act. Building costs the database,
// so it counts toward the same per-address budget as the site's pages.

#include <charconv>

#include "web/ServerImpl.h"

namespace web {

namespace {

// A size the address gives ("1443"); 0, which no browser reports, for anything else.
int sizeOf(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

Counter& readerStartsBuilt() {
  static Counter& counter = Metrics::process().counter(
      "quorvel_reader_starts_built_total", "Readers' start answers built (not answered from memory)");
  return counter;
}

}  // namespace

Response Server::Impl::readerStart(const Reply& reply, const Request& request, std::string_view query,
                                   const Caller& caller) {
  // Anything Engine::readerStart would not take stands for its default, as in a start's body.
  const int width = sizeOf(queryValue(query, "width")), height = sizeOf(queryValue(query, "height"));
  const std::string path = pagePathOf(Json(queryValue(query, "path"))).value_or("/");
  if (module.StartNeedsSession) {
    SessionOrigin origin{caller.client, caller.unvouched, cookiesOf(sv(request[http::field::cookie]))};
    if (module.StartNeedsSession(path, origin)) {
      Json body = {{"path", path}};
      if (width > 0) body["width"] = width;
      if (height > 0) body["height"] = height;
      return startSession(reply, request, caller, body.dump());
    }
  }

  const std::uint64_t version = module.ContentVersion ? module.ContentVersion() : 0;
  bool refused = false;
  auto build = [&]() -> PageCache::Page {
    if (!pageBuilds.allow(limitKeyOf(caller.client))) {
      refused = true;
      return nullptr;
    }
    Engine::ReaderStart start = engine.readerStart(width, height, path);
    readerStartsBuilt().add();
    auto kept = std::make_shared<KeptPage>();
    kept->version = version;
    kept->contentType = "application/json; charset=utf-8";
    // The version read before the page was built, as a session's start says it: the live
    // stream tells the page of any change after it.
    if (start.body.size() > 2 && start.body.front() == '{')
      start.body.insert(1, "\"version\":" + std::to_string(version) + ",");
    auto body = std::make_shared<const std::string>(std::move(start.body));
    kept->etag = "W/\"" + startTag(*body) + "\"";
    if (body->size() > module.CompressionMinTextSize)
      kept->gzipped = std::make_shared<const std::string>(gzipCompress(*body, module.CompressionLevel));
    kept->body = std::move(body);
    kept->keep = start.keep;
    return kept;
  };
  const std::string key = std::to_string(width) + "x" + std::to_string(height) + " " + path;
  PageCache::Page page = module.ContentVersion
      ? readerStarts.get(key, version, build, [](const KeptPage& p) { return p.keep; })
      : build();
  if (refused)
    return refusedStart(reply, "Too many pages asked for from your address.",
                        pageBuilds.retryAfter(limitKeyOf(caller.client)));
  return keptPageAnswer(reply, request, *page);
}

}  // namespace web
