#pragma once
// Helpers of the robustness tests: raw HTTP on loopback, the site behind a real web::Server,
// a private database server that a test may stop and start, and small file systems that
// fill up.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/site/SiteFixture.h"
#include "web/Server.h"

namespace robust {

// A free TCP port on the loopback address.
unsigned short freePort();

struct RawAnswer {
  int status = 0;        // 0: the connection closed with no status line
  std::string headers;   // the header block as received
  std::string body;      // what followed the header block
  bool complete = false; // the body is as long as its Content-Length says
};

// A connection to 127.0.0.1:port whose reads and writes give up after `seconds`.
int connectTo(unsigned short port, int seconds = 20);
// Sends `bytes` as they are to 127.0.0.1:port (then half-closes unless `keepOpen`) and reads
// one answer; gives up waiting after `seconds`.
RawAnswer rawExchange(unsigned short port, const std::string& bytes, int seconds = 20);
// A whole request: method, target, body, extra header lines ("Name: value").
RawAnswer httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& body = "", const std::vector<std::string>& headers = {});

// A JPEG or PNG (by the extension) of the given size, written to `path`.
void writeImage(const std::filesystem::path& path, int width, int height);
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// Files below `folder` whose name ends with `suffix` (e.g. ".part").
std::vector<std::string> filesEndingWith(const std::filesystem::path& folder, const std::string& suffix);

// A MariaDB server of the test's own, in a temporary data folder, through scripts/db.sh.
class PrivateDatabaseServer {
public:
  PrivateDatabaseServer();
  ~PrivateDatabaseServer();
  unsigned short port() const { return port_; }
  void stop();
  void start();
private:
  std::filesystem::path folder_;
  unsigned short port_;
  bool running_ = false;
};

// A tmpfs of `bytes` mounted on `folder` for the object's life; mounted() is false where the
// process may not mount.
class SmallFileSystem {
public:
  SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes);
  ~SmallFileSystem();
  bool mounted() const { return mounted_; }
  // Fills the file system until fewer than `leave` bytes are free.
  void fill(std::size_t leave);
private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// The site behind a real HTTP server on a free loopback port.
class HttpSiteTest : public SiteTest {
protected:
  HttpSiteTest();
  ~HttpSiteTest() override;
  unsigned short port() const { return http->port(); }
  // A new server on the module's settings as they now are.
  void restartHttp() {
    http.reset();
    http = std::make_unique<web::Server>(*server, *engine);
  }
  // Starts a session over HTTP; returns its id.
  std::string startOverHttp(int width = 1443);
  // An event over HTTP in that session, with the next seq.
  Json eventOverHttp(const std::string& id, const Json& event, const Json& values = Json::array());
  std::unique_ptr<web::Server> http;
  long long httpSeq = 0;
};

}  // namespace robust
