// Answers from the static folders. A small file is kept read (and compressed, when it is
// text) and answered from memory; a large one is answered from the disk a piece at a time as
// the client takes it, so a client that reads slowly, or not at all, holds one piece of the
// file however large it is.

#include <fcntl.h>
#include <unistd.h>

#include "web/ServerImpl.h"

namespace web {

namespace {

std::optional<std::string_view> headerOf(const Request& request, http::field field) {
  auto it = request.find(field);
  return it == request.end() ? std::nullopt : std::optional(sv(it->value()));
}

bool unchangedFor(const Request& request, const StaticBody& file) {
  auto ifNoneMatch = headerOf(request, http::field::if_none_match);
  auto ifModifiedSince = headerOf(request, http::field::if_modified_since);
  return notModified(file, ifNoneMatch ? &*ifNoneMatch : nullptr, ifModifiedSince ? &*ifModifiedSince : nullptr);
}

}  // namespace

const Server::Impl::StaticFolder* Server::Impl::staticFolderFor(std::string_view path) const {
  if (path == "/") return nullptr;
  for (const StaticFolder& folder : folders)
    if (path.starts_with(folder.prefix)) return &folder;
  return nullptr;
}

StaticFileCache::Entry Server::Impl::findStaticFile(const StaticFolder& folder, std::string_view rest) {
  std::string key = folder.prefix;
  key += rest;
  return staticFiles.get(key, [&]() -> StaticFileCache::Entry {
    auto path = folder.base.empty() ? resolveStaticPath(folder.folder, rest) : resolveStaticPathBelow(folder.base, rest);
    if (!path) return nullptr;
    auto entry = std::make_shared<StaticFileCache::File>();
    entry->content = readStaticFile(*path, StaticFileCache::kLargestKept);
    if (!entry->content.found) return nullptr;
    entry->path = std::move(*path);
    entry->type = contentTypeFor(entry->path);
    entry->text = isTextType(entry->type);
    entry->lastModified = httpDate(entry->content.modifiedSeconds);
    if (entry->text && !entry->content.streamed && entry->content.body.size() > module.CompressionMinTextSize)
      entry->gzipped = compressed.get(entry->path.string(), entry->content, module.CompressionLevel);
    entry->resolvedAt = std::chrono::steady_clock::now();
    return entry;
  });
}

Response Server::Impl::staticFile(const Reply& reply, const Request& request, const StaticFolder& folder,
                                  std::string_view rest) {
  StaticFileCache::Entry file = findStaticFile(folder, rest);
  if (!file) return respond(reply, http::status::not_found, "text/plain; charset=utf-8", "Not found");

  Response res{http::status::ok, reply.version};
  res.set(http::field::server, "Quorvel");
  if (!module.Route.empty()) res.set("X-Quorvel-Instance", module.Route);
  res.set(http::field::content_type, file->type);
  protect(res, folder.data ? kDataPolicy : file->type.starts_with("text/html") ? kPagePolicy : nullptr);
  res.set(http::field::cache_control, folder.cacheControl);
  res.set(http::field::etag, file->content.etag);
  res.set(http::field::last_modified, file->lastModified);
  if (file->text) res.set(http::field::vary, "Accept-Encoding");
  res.keep_alive(reply.keepAlive);
  if (unchangedFor(request, file->content)) {
    res.result(http::status::not_modified);
    res.prepare_payload();
    return res;
  }
  if (file->content.streamed) {
    // A large file's GET is answered by streamedFile(); here only HEAD, which says its length.
    res.content_length(file->content.size);
    return res;
  }
  if (file->gzipped && reply.gzipOk) {
    res.body().share(file->gzipped);
    res.set(http::field::content_encoding, "gzip");
  } else {
    res.body().share(std::shared_ptr<const std::string>(file, &file->content.body));
  }
  res.prepare_payload();
  return res;
}

std::optional<FileResponse> Server::Impl::streamedFile(const Request& request) {
  if (request.method() != http::verb::get) return std::nullopt;
  std::string_view target = sv(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  const StaticFolder* folder = staticFolderFor(path);
  if (!folder) return std::nullopt;
  StaticFileCache::Entry file = findStaticFile(*folder, path.substr(folder->prefix.size()));
  if (!file || !file->content.streamed || unchangedFor(request, file->content)) return std::nullopt;

  RequestTimer timer(RequestKind::Static);
  FileResponse res{http::status::ok, request.version()};
  beast::error_code ec;
  res.body().open(file->path.c_str(), beast::file_mode::scan, ec);
  // Gone since it was looked up: handle() answers as it finds the folder now.
  if (ec) return std::nullopt;
  // The validators of the file as opened, which may have been replaced since it was looked up.
  StaticBody opened = describeOpenFile(res.body().file().native_handle());
  if (!opened.found) return std::nullopt;
  res.set(http::field::server, "Quorvel");
  if (!module.Route.empty()) res.set("X-Quorvel-Instance", module.Route);
  res.set(http::field::content_type, file->type);
  protect(res, folder->data ? kDataPolicy : file->type.starts_with("text/html") ? kPagePolicy : nullptr);
  res.set(http::field::cache_control, folder->cacheControl);
  res.set(http::field::etag, opened.etag);
  res.set(http::field::last_modified, httpDate(opened.modifiedSeconds));
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  timer.status = 200;
  return res;
}

}  // namespace web
