// Answers from the static folders, at the pace of a server made for nothing else. A small
// file is kept read (and compressed, when it is text) together with the header fields of its
// answers, so that a request costs a look-up, one stat() to see the file is unchanged and one
// write of bytes that are already there. A large file is sent from the disk with sendfile()
// as the client takes it, so a client that reads slowly, or not at all, costs no memory
// however large the file is.

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "web/ServerImpl.h"

namespace web {

namespace {

std::optional<std::string_view> headerOf(const http::request_header<>& request, http::field field) {
  auto it = request.find(field);
  return it == request.end() ? std::nullopt : std::optional(sv(it->value()));
}

bool unchangedFor(const http::request_header<>& request, const StaticBody& file) {
  auto ifNoneMatch = headerOf(request, http::field::if_none_match);
  auto ifModifiedSince = headerOf(request, http::field::if_modified_since);
  return notModified(file, ifNoneMatch ? &*ifNoneMatch : nullptr, ifModifiedSince ? &*ifModifiedSince : nullptr);
}

void addLength(std::string& fields, std::uint64_t length) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
  fields += "Content-Length: ";
  fields.append(digits, end);
  fields += "\r\n";
}

// Whether the connection stays open after the answer, as Beast decides it for a whole message.
bool keepsAlive(const http::request_header<>& request) {
  auto it = request.find(http::field::connection);
  if (request.version() < 11) return it != request.end() && http::token_list(it->value()).exists("keep-alive");
  return it == request.end() || !http::token_list(it->value()).exists("close");
}

bool sameFile(const StaticBody& a, const StaticBody& b) {
  return a.inode == b.inode && a.device == b.device && a.size == b.size &&
         a.modifiedNanoseconds == b.modifiedNanoseconds;
}

}  // namespace

const Server::Impl::StaticFolder* Server::Impl::staticFolderFor(std::string_view path) const {
  if (path == "/") return nullptr;
  for (const StaticFolder& folder : folders)
    if (path.starts_with(folder.prefix)) return &folder;
  return nullptr;
}

std::string Server::Impl::fileFields(const StaticFolder& folder, const std::string& type, bool text,
                                     const std::string& etag, const std::string& lastModified) const {
  std::string out;
  out.reserve(512);
  auto add = [&](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  };
  add("Server", "Quorvel");
  if (!module.Route.empty()) add("X-Quorvel-Instance", module.Route);
  add("Content-Type", type);
  securityFields(folder.data ? kDataPolicy : type.starts_with("text/html") ? kPagePolicy : nullptr, add);
  add("Cache-Control", folder.cacheControl);
  add("ETag", etag);
  add("Last-Modified", lastModified);
  if (text) add("Vary", "Accept-Encoding");
  return out;
}

StaticFileCache::Entry Server::Impl::findStaticFile(const StaticFolder& folder, std::string_view rest) {
  // One key per thread, reused, so that a request for a kept file allocates nothing here.
  thread_local std::string key;
  key.assign(folder.prefix);
  key += rest;
  if (StaticFileCache::Entry kept = staticFiles.find(key)) return kept;
  auto path = folder.base.empty() ? resolveStaticPath(folder.folder, rest) : resolveStaticPathBelow(folder.base, rest);
  if (!path) return staticFiles.keep(key, nullptr);
  auto entry = std::make_shared<StaticFileCache::File>();
  entry->content = readStaticFile(*path, StaticFileCache::kLargestKept);
  if (!entry->content.found) return staticFiles.keep(key, nullptr);
  entry->path = std::move(*path);
  entry->type = contentTypeFor(entry->path);
  entry->text = isTextType(entry->type);
  entry->lastModified = httpDate(entry->content.modifiedSeconds);
  if (entry->text && !entry->content.streamed && entry->content.body.size() > module.CompressionMinTextSize)
    entry->gzipped = compressed.get(entry->path.string(), entry->content, module.CompressionLevel);
  entry->notModifiedFields = fileFields(folder, entry->type, entry->text, entry->content.etag, entry->lastModified);
  entry->plainFields = entry->notModifiedFields;
  addLength(entry->plainFields, entry->content.streamed ? entry->content.size : entry->content.body.size());
  if (entry->gzipped) {
    entry->gzipFields = entry->notModifiedFields + "Content-Encoding: gzip\r\n";
    addLength(entry->gzipFields, entry->gzipped->size());
  }
  entry->resolvedAt = std::chrono::steady_clock::now();
  return staticFiles.keep(key, std::move(entry));
}

std::optional<FileAnswer> Server::Impl::fileAnswer(const http::request_header<>& request) {
  const bool head = request.method() == http::verb::head;
  if (stopping || (!head && request.method() != http::verb::get)) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  std::string_view target = sv(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  const StaticFolder* folder = staticFolderFor(path);
  if (!folder) return std::nullopt;
  StaticFileCache::Entry file = findStaticFile(*folder, path.substr(folder->prefix.size()));
  if (!file) return std::nullopt;

  FileAnswer answer;
  answer.keepAlive = keepsAlive(request);
  int status = 200;
  if (unchangedFor(request, file->content)) {
    status = 304;
    answer.keptFields = &file->notModifiedFields;
  } else if (file->content.streamed) {
    answer.keptFields = &file->plainFields;
    if (!head) {
      int fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
      // Gone since it was looked up: handle() answers as it finds the folder now.
      if (fd < 0) return std::nullopt;
      answer.opened = OpenFile(fd);
      // The validators of the file as opened, which may have been replaced since it was looked up.
      StaticBody opened = describeOpenFile(fd);
      if (!opened.found) return std::nullopt;
      if (!sameFile(opened, file->content)) {
        answer.keptFields = nullptr;
        answer.ownFields = fileFields(*folder, file->type, file->text, opened.etag, httpDate(opened.modifiedSeconds));
        addLength(answer.ownFields, opened.size);
      }
      answer.length = opened.size;
    }
  } else if (file->gzipped && acceptsGzip(headerOf(request, http::field::accept_encoding).value_or(""))) {
    answer.keptFields = &file->gzipFields;
    answer.body = *file->gzipped;
  } else {
    answer.keptFields = &file->plainFields;
    answer.body = file->content.body;
  }
  if (head) answer.body = {};
  // HTTP/1.0 is answered in its own version; every other 1.x as 1.1, the highest this server speaks.
  const bool old = request.version() == 10;
  answer.statusLine = status == 304 ? (old ? "HTTP/1.0 304 Not Modified\r\n" : "HTTP/1.1 304 Not Modified\r\n")
                                    : (old ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n");
  answer.ending = answer.keepAlive ? (old ? "Connection: keep-alive\r\n\r\n" : "\r\n")
                                   : (old ? "\r\n" : "Connection: close\r\n\r\n");
  answer.file = std::move(file);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  Metrics::process().request(RequestKind::Static, status, took.count());
  return answer;
}

}  // namespace web
