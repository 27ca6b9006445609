/*
 * Socket, file and process helpers for the robustness tests, plus the HttpSiteTest fixture that
 * runs web::Server against the site on loopback. httpRequest writes a minimal HTTP/1.1 request and
 * passes it to rawExchange. rawExchange connects through connectTo with timeouts, sends,
 * half-closes, then reads until one answer is whole and parses it into a RawAnswer.
 * PrivateDatabaseServer drives a shell script to start and stop a database in a folder named by
 * process id. SmallFileSystem mounts a size-capped tmpfs it can fill to a given amount of free
 * space. In the fixture, startOverHttp resets httpSeq to 0 and eventOverHttp pre-increments it, so
 * events must follow a start to carry seq 1, 2, 3 and so on.
 */
#include "tests/robust/RobustFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <vips/vips8>

#include "imaging/FrontImage.h"

namespace fs = std::filesystem;

namespace robust {

// Binds to port 0 on loopback so the kernel picks an unused port, reads the number back with
// getsockname, then releases the socket.
unsigned short freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

int connectTo(unsigned short port, int seconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The same timeout covers receive and send, so a server that never answers makes recv fail after
  // `seconds` and ends rawExchange's loops instead of hanging.
  timeval timeout{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return fd;
}

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

RawAnswer rawExchange(unsigned short port, const std::string& bytes, int seconds) {
  int fd = connectTo(port, seconds);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a connection the server already closed into an error return
    // instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse before the whole request is written
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[65536];
  RawAnswer answer;
  // The loop ends on close, timeout or error. It also ends once a head with Content-Length is in
  // and that many body bytes follow it. Without that header it waits for the server to close.
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // One answer is enough: stop once its body is whole.
    std::string head = lowerCase(received.substr(0, end));
    std::size_t at = head.find("content-length:");
    // 15 is the length of "content-length:", and stoull skips the spaces after it. Example: with
    // the head ending at offset 120 and a length of 10, reading stops once 134 bytes are in.
    if (at != std::string::npos &&
        received.size() - end - 4 >= std::stoull(head.substr(at + 15)))
      break;
  }
  ::close(fd);
  std::size_t end = received.find("\r\n\r\n");
  // Without a leading "HTTP/1." and a full head, the answer keeps its default values. Offset 9 is
  // just past "HTTP/1.1 ", where the status code starts.
  if (received.rfind("HTTP/1.", 0) == 0 && end != std::string::npos) {
    answer.status = std::atoi(received.c_str() + 9);
    answer.headers = received.substr(0, end);
    answer.body = received.substr(end + 4);
    std::string head = lowerCase(answer.headers);
    std::size_t at = head.find("content-length:");
    // With no Content-Length, expected is 0 and complete is false. Bytes past the announced length
    // are trimmed off the body.
    std::size_t expected = at == std::string::npos ? 0 : std::stoull(head.substr(at + 15));
    answer.complete = at != std::string::npos && answer.body.size() >= expected;
    answer.body.resize(std::min(answer.body.size(), expected));
  }
  return answer;
}

RawAnswer httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body, const std::vector<std::string>& headers) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const std::string& line : headers) request += line + "\r\n";
  // Only POST gets a Content-Length, so a body passed with any other method is sent without one.
  if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  return rawExchange(port, request);
}

void writeImage(const fs::path& path, int width, int height) {
  imaging::initialise();
  // A three-band black image plus 90 is a uniform grey. imaging::initialise runs first so vips is
  // ready before the first call.
  vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 90;
  image.cast(VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> filesEndingWith(const fs::path& folder, const std::string& suffix) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error_code overloads make a missing or unreadable folder end the walk with whatever was
  // found, instead of throwing.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().ends_with(suffix)) found.push_back(it->path().string());
  return found;
}

// ---- a private database server --------------------------------------------------------------

namespace {
int shell(const std::string& command) { return std::system(command.c_str()); }
std::string dbScript() { return TestDatabase::sourceDir() + "/scripts/db.sh"; }
}  // namespace

PrivateDatabaseServer::PrivateDatabaseServer() : port_(freePort()) {
  // The folder is named by process id, and anything left there by an earlier run with the same id
  // is removed before the start.
  folder_ = fs::temp_directory_path() / ("quorvel-robust-db-" + std::to_string(::getpid()));
  fs::remove_all(folder_);
  start();
}

PrivateDatabaseServer::~PrivateDatabaseServer() {
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void PrivateDatabaseServer::start() {
  if (running_) return;
  // Output goes to a log beside the folder, and its contents become the exception text if the
  // script exits non-zero.
  std::string command = dbScript() + " start '" + folder_.string() + "' " + std::to_string(port_) + " >'" +
                        folder_.string() + ".log' 2>&1";
  if (shell(command) != 0) throw std::runtime_error("the private database server did not start: " + readFile(folder_.string() + ".log"));
  running_ = true;
}

void PrivateDatabaseServer::stop() {
  if (!running_) return;
  shell(dbScript() + " stop '" + folder_.string() + "' >/dev/null 2>&1");
  running_ = false;
}

// ---- small file systems -----------------------------------------------------------------------

SmallFileSystem::SmallFileSystem(const fs::path& folder, std::size_t bytes) : folder_(folder) {
  fs::create_directories(folder);
  std::string options = "size=" + std::to_string(bytes);
  // mounted_ records whether the mount worked, and only then does the destructor unmount. If
  // mounting fails, the folder stays an ordinary directory.
  mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH unmounts even while files inside are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallFileSystem::fill(std::size_t leave) {
  std::ofstream filler(folder_ / "filler", std::ios::binary | std::ios::app);
  std::string block(4096, 'f');
  for (;;) {
    fs::space_info space = fs::space(folder_);
    if (space.available < leave) break;
    // Blocks of 4096 bytes are appended until free space drops below `leave`. Near the end the
    // write shrinks to available - leave + 1. Example: 10000 available with leave 8000 writes 2001
    // bytes. A failed write also stops the loop.
    filler.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), space.available - leave + 1)));
    filler.flush();
    if (!filler) break;
  }
}

// ---- the site over HTTP -----------------------------------------------------------------------

HttpSiteTest::HttpSiteTest() {
  // The client files are copied in for /client/. secret.txt sits in the start folder, one level
  // above the static folders, for the path tests to look for.
  fs::create_directories(startFolder() / "client");
  fs::copy(QUORVEL_CLIENT_DIR, startFolder() / "client", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  writeFile(startFolder() / "secret.txt", "outside the folders");
  server->Port = 0;
  server->BindAddress = "127.0.0.1";
  // Built only after Port and BindAddress are set, so the server starts with them.
  http = std::make_unique<web::Server>(*server, *engine);
}

HttpSiteTest::~HttpSiteTest() { http.reset(); }

std::string HttpSiteTest::startOverHttp(int width) {
  // Returns the session from the answer, or an empty string when the body is not a JSON object.
  RawAnswer answer = httpRequest(port(), "POST", "/api/start", Json{{"width", width}, {"height", 900}}.dump());
  Json json = Json::parse(answer.body, nullptr, false);
  httpSeq = 0;
  return json.is_object() ? json.value("session", "") : "";
}

SiteTest::Json HttpSiteTest::eventOverHttp(const std::string& id, const Json& event, const Json& values) {
  // Every call uses a new seq, even if the request then fails.
  Json request = {{"session", id}, {"seq", ++httpSeq}, {"values", values}, {"event", event}};
  RawAnswer answer = httpRequest(port(), "POST", "/api/event", request.dump());
  return Json::parse(answer.body, nullptr, false);
}

}  // namespace robust
