// Large answers against the site behind web::Server: a picture many times the size kept in
// memory, asked for by clients that never read it, must cost the server pieces of it, not
// copies; and it must still arrive whole, validated and on a connection that goes on.

#include "tests/robust/RobustFixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;
using namespace robust;

namespace {

// The process's resident memory, in bytes (the server runs inside the test).
std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

void sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
}

// Reads one answer from `fd` (a header block and a body of its Content-Length; none for HEAD).
RawAnswer readAnswer(int fd, bool head = false) {
  RawAnswer answer;
  std::string received;
  char buffer[65536];
  std::size_t end = std::string::npos, expected = 0;
  for (;;) {
    if (end != std::string::npos && received.size() - end - 4 >= expected) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;
    received.append(buffer, static_cast<std::size_t>(n));
    if (end == std::string::npos && (end = received.find("\r\n\r\n")) != std::string::npos) {
      answer.status = std::atoi(received.c_str() + 9);
      answer.headers = received.substr(0, end);
      std::string lowered = answer.headers;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t at = lowered.find("content-length:");
      expected = head || at == std::string::npos ? 0 : std::stoull(lowered.substr(at + 15));
    }
  }
  answer.body = received.substr(end + 4, expected);
  answer.complete = answer.body.size() == expected;
  return answer;
}

std::string headerOf(const RawAnswer& answer, const std::string& name) {
  std::string lowered = answer.headers;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lowered.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  std::size_t start = lowered.find_first_not_of(' ', at + name.size() + 3);
  return answer.headers.substr(start, answer.headers.find("\r\n", start) - start);
}

// A picture of `size` bytes whose every stretch differs, so a piece out of place shows.
std::string bigPicture(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  return bytes;
}

}  // namespace

class BigAnswers : public HttpSiteTest {};

TEST_F(BigAnswers, ClientsThatDoNotReadALargePictureHoldNoCopyOfIt) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so every piece sent stays resident:
  // the memory the server holds is measured only without it.
  GTEST_SKIP() << "resident memory is not the server's own under AddressSanitizer";
#endif
  constexpr std::size_t kSize = 48u << 20;
  writeFile(startFolder() / "images" / "big.jpg", bigPicture(kSize));
  const std::size_t before = residentBytes();

  // Each client asks and reads only the start of the answer: the server has begun sending,
  // and everything it has not sent yet is wherever it keeps it.
  std::vector<int> readers;
  for (int i = 0; i < 20; ++i) {
    int fd = connectTo(port());
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendAll(fd, "GET /images/big.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char start[64];
    ASSERT_GT(::recv(fd, start, sizeof start, 0), 0);
    readers.push_back(fd);
  }
  const std::size_t grown = residentBytes() - std::min(before, residentBytes());
  // Not one whole copy anywhere: twenty readers once held twenty.
  EXPECT_LT(grown, kSize / 2) << "grew by " << grown / (1 << 20) << " MiB";
  for (int fd : readers) ::close(fd);

  // Read through, the file arrives whole and the connection takes the next request.
  int fd = connectTo(port());
  sendAll(fd, "GET /images/big.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  RawAnswer whole = readAnswer(fd);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(whole.body == readFile(startFolder() / "images" / "big.jpg")) << "the body is not the file";
  EXPECT_EQ(headerOf(whole, "content-security-policy"), "default-src 'none'; sandbox");
  const std::string etag = headerOf(whole, "etag");
  EXPECT_FALSE(etag.empty());
  sendAll(fd, "HEAD /images/big.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  RawAnswer head = readAnswer(fd, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(headerOf(head, "content-length"), std::to_string(kSize));
  sendAll(fd, "GET /images/big.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + etag + "\r\n\r\n");
  EXPECT_EQ(readAnswer(fd).status, 304);
  ::close(fd);
}

// A large file goes from the disk as the client takes it: cut short under its answer, the
// length the answer promised cannot be kept, so the connection ends rather than leaving the
// client waiting for bytes that will never come.
TEST_F(BigAnswers, AFileCutShortWhileItIsSentEndsTheConnection) {
  constexpr std::size_t kSize = 32u << 20;
  const fs::path path = startFolder() / "images" / "shrinks.jpg";
  writeFile(path, bigPicture(kSize));
  int fd = connectTo(port());
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sendAll(fd, "GET /images/shrinks.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  char start[64];
  const ssize_t first = ::recv(fd, start, sizeof start, 0);
  ASSERT_GT(first, 0);
  fs::resize_file(path, 1u << 20);
  // What is already on its way is read at full speed.
  int large = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
  std::size_t received = static_cast<std::size_t>(first);
  char buffer[65536];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received += static_cast<std::size_t>(n);
  EXPECT_EQ(n, 0) << "the connection was not closed: " << std::strerror(errno);
  EXPECT_LT(received, kSize);
  ::close(fd);
}
