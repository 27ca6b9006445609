/*
 * Keeps one loopback socket open across requests and reconnects only when it is gone. request()
 * connects lazily, builds the whole head and body into one string and sends it with writeAll;
 * readAnswer() then calls fill() until buffer_ holds a complete head and the Content-Length body.
 * Bytes beyond that answer stay in buffer_ for the next call. Any send or receive failure, and any
 * answer saying Connection: close, calls disconnect(), which clears fd_ and buffer_ together, so
 * the next request starts on a fresh connection.
 */
#pragma once
// A small blocking HTTP/1.1 client for the load programs: one keep-alive connection to
// 127.0.0.1, requests written in one piece, answers read by Content-Length. It asks for
// gzip as a browser does and inflates what comes back, so the server does the work it
// does for real visitors (unless told not to, to see what that work costs).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

// keepAlive turns false when a Connection header contains "close"; gzipped is set from
// Content-Encoding.
struct HttpAnswer {
  int status = 0;
  bool gzipped = false;
  bool keepAlive = true;
  std::string body;  // inflated
};

// The window bits 15 + 16 make zlib expect a gzip wrapper. Output comes in 64 KiB steps: a 200 KiB
// body takes three full chunks and one of 8 KiB. Any result other than Z_OK or Z_STREAM_END frees
// the stream and throws.
inline std::string gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  std::string out;
  char chunk[64 * 1024];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error("bad gzip body");
    }
    // sizeof chunk minus avail_out is what this inflate call wrote.
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

class HttpClient {
public:
  // Opens no connection; the first request does. The timeout covers each single send and receive,
  // not a whole request.
  explicit HttpClient(unsigned short port, bool askGzip = true, int timeoutSeconds = 30)
      : port_(port), askGzip_(askGzip), timeoutSeconds_(timeoutSeconds) {}
  ~HttpClient() { disconnect(); }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // buffer_ is cleared as well, because leftover bytes belong to the closed connection.
  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  HttpAnswer get(const std::string& target) { return request("GET", target, {}); }
  HttpAnswer post(const std::string& target, const std::string& body) { return request("POST", target, body); }

  // A POST always carries Content-Length, 0 for an empty body; a GET with no body carries neither
  // that nor Content-Type. For post("/x", "{}") the head ends with "Content-Length: 2" and a blank
  // line, then "{}".
  HttpAnswer request(const char* method, const std::string& target, const std::string& body) {
    if (fd_ < 0) connect();
    std::string head;
    head.reserve(256 + body.size());
    head += method;
    head += ' ';
    head += target;
    head += " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n";
    if (askGzip_) head += "Accept-Encoding: gzip, deflate\r\n";
    if (!body.empty() || std::strcmp(method, "POST") == 0) {
      head += "Content-Type: application/json\r\nContent-Length: ";
      head += std::to_string(body.size());
      head += "\r\n";
    }
    head += "\r\n";
    head += body;
    writeAll(head);
    return readAnswer();
  }

private:
  // TCP_NODELAY lets a small request leave at once. With the timeouts, a blocked recv or send
  // fails after timeoutSeconds, and fill() or writeAll() turn that into an exception.
  void connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{timeoutSeconds_, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // errno is saved first because disconnect() calls close, which may change it.
      int error = errno;
      disconnect();
      throw std::runtime_error(std::string("connect: ") + std::strerror(error));
    }
  }

  void writeAll(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
      // A partial send just moves the view on.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        disconnect();
        throw std::runtime_error("send failed");
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void fill() {
    char chunk[64 * 1024];
    ssize_t n;
    do n = ::recv(fd_, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    // Zero means the server closed the connection; either case drops it before throwing.
    if (n <= 0) {
      disconnect();
      throw std::runtime_error(n == 0 ? "connection closed by the server" : "receive failed or timed out");
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  // Only the line is lowered, so name must be given in lower case. The colon must follow the name
  // directly: "Content-Length: 5" matches "content-length", but "Content-Length-X: 5" does not.
  static bool headerIs(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
  }

  // Strips leading spaces only; trailing spaces stay.
  static std::string_view valueOf(std::string_view line) {
    std::size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
  }

  HttpAnswer readAnswer() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    HttpAnswer answer;
    std::string_view head(buffer_.data(), end);
    if (head.size() < 12) throw std::runtime_error("short status line");
    // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11.
    answer.status = std::atoi(std::string(head.substr(9, 3)).c_str());
    // Without a Content-Length header the body is taken as empty.
    std::size_t length = 0;
    std::size_t at = head.find("\r\n");
    // Walks the lines after the status line; each line ends at the next CRLF or at the end of the
    // head.
    while (at != std::string_view::npos && at < head.size()) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string_view line = head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
      if (headerIs(line, "content-length")) length = std::stoul(std::string(valueOf(line)));
      else if (headerIs(line, "content-encoding")) answer.gzipped = valueOf(line).find("gzip") != std::string_view::npos;
      else if (headerIs(line, "connection")) answer.keepAlive = valueOf(line).find("close") == std::string_view::npos;
      at = next;
    }
    // With the blank line at offset 100 and Content-Length 50, the answer ends at 100 + 4 + 50 =
    // 154.
    std::size_t total = end + 4 + length;
    while (buffer_.size() < total) fill();
    std::string_view raw(buffer_.data() + end + 4, length);
    answer.body = answer.gzipped ? gunzip(raw) : std::string(raw);
    // Only this answer is removed; anything the server already sent after it stays.
    buffer_.erase(0, total);
    if (!answer.keepAlive) disconnect();
    return answer;
  }

  unsigned short port_;
  bool askGzip_;
  int timeoutSeconds_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace bench
