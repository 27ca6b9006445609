/*
 * Runs the test site's web::Engine and web::Server against a fresh folder in the temporary
 * directory, so tests can reach it over real loopback sockets. SetUp fills that folder with static
 * files of known sizes and contents, a file outside "files/" with a symlink to it from inside, a
 * client script and a picture, then builds the engine and the server. Each request opens its own
 * connection, sends one HTTP/1.1 request and reads one whole response. TearDown resets the server
 * before the engine, the reverse of their construction, and then deletes the folder.
 */
#pragma once
// The HTTP server of the test site on a free port of the loopback address, in a start folder
// of its own, spoken to over real sockets.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include "tests/web/TestPage.h"
#include "web/Engine.h"
#include "web/Server.h"

namespace testsite {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using web::Json;
using HttpResponse = http::response<http::string_body>;

// Window bits of 15 + 16 make zlib expect a gzip header and trailer. The output buffer is fixed at
// 1 MiB, so a larger body or any stream that does not end cleanly gives the "<inflate failed>"
// marker instead of partial text.
inline std::string inflateGzip(const std::string& data) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&z, Z_FINISH);
  // total_out counts the bytes actually produced, which trims the zero padding of the 1 MiB
  // buffer.
  out.resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END ? out : "<inflate failed>";
}

class HttpTest : public ::testing::Test {
protected:
  std::filesystem::path folder;
  TTestServerModule module;
  std::unique_ptr<web::Engine> engine;
  std::unique_ptr<web::Server> server;

  void SetUp() override {
    // The process id and the test name make each test's folder distinct, so parallel runs do not
    // share or delete each other's files.
    folder = std::filesystem::temp_directory_path() /
             ("quorvel-http-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    for (const char* sub : {"files/sub", "client", "temp", "images"})
      std::filesystem::create_directories(folder / sub);
    // 512 and 513 bytes sit on either side of a size limit the static tests can probe.
    write("files/a512.js", std::string(512, 'a'));
    write("files/a513.js", std::string(513, 'b'));
    write("files/sub/ok.txt", "inside");
    write("files/page.html", "<p>page</p>");
    write("secret.txt", "outside");
    write("client/main.js", "/* runtime */");
    write("images/pic.png", testPicturePng());
    // The link inside "files/" points at secret.txt, which lies outside that folder.
    std::filesystem::create_symlink(folder / "secret.txt", folder / "files" / "link.txt");
    module.StartPath = folder.string() + "/";
    // Port 0 lets the system choose a free port; request() asks server->port() for the port
    // actually bound.
    module.Port = 0;
    module.BindAddress = "127.0.0.1";
    module.UploadLimit = 10000;
    module.StaticFolders = {{"/images/", "images/"}};
    engine = std::make_unique<web::Engine>(module);
    server = std::make_unique<web::Server>(module, *engine);
  }

  void TearDown() override {
    server.reset();
    engine.reset();
    std::filesystem::remove_all(folder);
  }

  void write(const std::string& path, const std::string& text) {
    std::ofstream(folder / path, std::ios::binary) << text;
  }

  HttpResponse request(http::verb method, const std::string& target, const std::string& body = "",
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    // 11 is Beast's encoding of HTTP/1.1.
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    // prepare_payload sets Content-Length (or chunking) to match the body, also for an empty body.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The body limit is raised to 64 MiB so large static files are read whole rather than failing
    // the parse.
    parser.body_limit(64 << 20);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  HttpResponse get(const std::string& target, bool gzip = false) {
    return request(http::verb::get, target, "",
                   gzip ? decltype(std::vector<std::pair<std::string, std::string>>{}){{"Accept-Encoding", "gzip, deflate"}}
                        : std::vector<std::pair<std::string, std::string>>{});
  }

  // The file behind a static target, as it is on the disk.
  std::string readBack(const std::string& target) const {
    // substr(1) drops the target's leading slash so the rest joins under the folder as a relative
    // path.
    std::ifstream in(folder / target.substr(1), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static std::string header(const HttpResponse& res, const char* name) {
    auto it = res.find(name);
    // A header that is absent gives an empty string, so tests can compare without checking
    // presence first.
    return it == res.end() ? "" : std::string(it->value());
  }
};

}  // namespace testsite
