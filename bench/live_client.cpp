// Open front pages held on the live stream, for bench/live.sh: STREAMS connections to
// GET /api/live, each from an address of its own on loopback (127.0.x.y), the server's
// resident memory before and with them all open; then SAVES changes made at the database
// (a story's title) and, for each, the time until every open page has been told of it;
// then the same with only TIMED pages left open.
//
//   live_client <port> <server pid> <streams=10000> <timed=1000> <saves=10>
//
// The database is named by QUORVEL_DB_HOST, QUORVEL_DB_PORT, QUORVEL_DB_NAME,
// QUORVEL_DB_USER and QUORVEL_DB_PASSWORD. Prints one line of "name value" pairs.
#include <mysql.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

long rssKiB(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  throw std::runtime_error("no VmRSS for process " + pid);
}

struct Page {
  int fd = -1;
  std::string received;     // bytes not yet taken apart
  bool headerSeen = false;
  unsigned long long version = 0;  // the newest version the page was told
  Clock::time_point toldAt;
};

class Pages {
public:
  explicit Pages(int port) : port_(port), epoll_(epoll_create1(0)) {}

  // Opens page `i` from 127.0.(1 + i / 250).(1 + i % 250), showing version 0.
  void open(std::size_t i) {
    Page page;
    page.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (page.fd < 0) throw std::runtime_error("socket: out of descriptors? raise ulimit -n");
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | ((1u + i / 250) << 8) | (1u + i % 250));
    if (bind(page.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(page.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
    const std::string request = "GET /api/live?v=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    if (send(page.fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("send");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = pages_.size();
    epoll_ctl(epoll_, EPOLL_CTL_ADD, page.fd, &event);
    pages_.push_back(std::move(page));
  }

  void closeFrom(std::size_t keep) {
    for (std::size_t i = keep; i < pages_.size(); ++i) close(pages_[i].fd);
    pages_.resize(keep);
  }

  // Reads what has come until `done` holds or `seconds` pass.
  template <class Done> bool pump(Done done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<epoll_event> events(1024);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      const auto now = Clock::now();
      for (int e = 0; e < n; ++e) {
        std::size_t index = events[e].data.u64;
        if (index < pages_.size()) take(pages_[index], now);
      }
    }
    return true;
  }

  std::size_t headersSeen() const {
    return static_cast<std::size_t>(std::count_if(pages_.begin(), pages_.end(), [](const Page& p) { return p.headerSeen; }));
  }
  std::size_t toldOf(unsigned long long version) const {
    return static_cast<std::size_t>(
        std::count_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.version >= version; }));
  }
  std::size_t refused() const { return refused_; }
  std::vector<Page>& pages() { return pages_; }

private:
  void take(Page& page, Clock::time_point now) {
    char buffer[4096];
    ssize_t n = recv(page.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, page.fd, nullptr);
      return;
    }
    page.received.append(buffer, static_cast<std::size_t>(n));
    if (!page.headerSeen) {
      std::size_t end = page.received.find("\r\n\r\n");
      if (end == std::string::npos) return;
      if (page.received.rfind("HTTP/1.1 200", 0) != 0) ++refused_;
      page.headerSeen = true;
      page.received.erase(0, end + 4);
    }
    for (std::size_t end; (end = page.received.find("\n\n")) != std::string::npos;) {
      std::string event = page.received.substr(0, end);
      page.received.erase(0, end + 2);
      std::size_t data = event.find("data: ");
      if (data == std::string::npos) continue;
      unsigned long long version = std::strtoull(event.c_str() + data + 6, nullptr, 10);
      if (version > page.version) {
        page.version = version;
        page.toldAt = now;
      }
    }
  }

  int port_;
  int epoll_;
  std::vector<Page> pages_;
  std::size_t refused_ = 0;
};

class Database {
public:
  Database() : db_(mysql_init(nullptr)) {
    const std::string host = setting("QUORVEL_DB_HOST", "127.0.0.1"), name = setting("QUORVEL_DB_NAME", "lentra"),
                      user = setting("QUORVEL_DB_USER", "quorvel"), password = setting("QUORVEL_DB_PASSWORD", "kzwp");
    const unsigned port = static_cast<unsigned>(std::atoi(setting("QUORVEL_DB_PORT", "3306").c_str()));
    if (!mysql_real_connect(db_, host.c_str(), user.c_str(), password.c_str(), name.c_str(), port, nullptr, 0))
      throw std::runtime_error(std::string("database: ") + mysql_error(db_));
  }
  ~Database() { mysql_close(db_); }

  // A save as the editor makes one: a story's title changes. Returns the version it made.
  unsigned long long save(int n) {
    run("update story set title = concat(substring_index(title, ' #', 1), ' #" + std::to_string(n) +
        "') where story_id = (select min(story_id) from (select story_id from story) s)");
    run("select version from content_version where id = 1");
    MYSQL_RES* result = mysql_store_result(db_);
    MYSQL_ROW row = result ? mysql_fetch_row(result) : nullptr;
    unsigned long long version = row && row[0] ? std::strtoull(row[0], nullptr, 10) : 0;
    if (result) mysql_free_result(result);
    return version;
  }

private:
  void run(const std::string& sql) {
    if (mysql_query(db_, sql.c_str()) != 0) throw std::runtime_error(std::string("database: ") + mysql_error(db_));
  }
  MYSQL* db_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// Saves `saves` times; for each, the milliseconds until each open page was told of it.
struct Timing {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t missed = 0;
};
Timing timeSaves(Pages& pages, Database& db, int saves, int& counter) {
  std::vector<double> ms;
  Timing timing;
  for (int s = 0; s < saves; ++s) {
    const auto saved = Clock::now();
    const unsigned long long version = db.save(++counter);
    pages.pump([&] { return pages.toldOf(version) == pages.pages().size(); }, 10);
    for (const Page& page : pages.pages()) {
      if (page.version < version) ++timing.missed;
      else ms.push_back(std::chrono::duration<double, std::milli>(page.toldAt - saved).count());
    }
    // The next save comes after a pause, as saves do, not on the heels of this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  timing.p50 = percentile(ms, 0.50);
  timing.p99 = percentile(ms, 0.99);
  timing.max = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: live_client <port> <server pid> [streams=10000] [timed=1000] [saves=10]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string pid = argv[2];
  const std::size_t streams = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10000;
  const std::size_t timed = std::min(streams, argc > 4 ? std::strtoul(argv[4], nullptr, 10) : std::size_t{1000});
  const int saves = argc > 5 ? std::atoi(argv[5]) : 10;
  try {
    Database db;
    Pages pages(port);
    // One page first, so that the server's watcher has read the version once.
    pages.open(0);
    pages.pump([&] { return pages.pages()[0].version > 0; }, 10);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = rssKiB(pid);
    const auto opening = Clock::now();
    for (std::size_t i = 1; i < streams; ++i) {
      pages.open(i);
      // Read as we go, so that the server's answers do not wait in full buffers.
      if (i % 500 == 0) pages.pump([] { return true; }, 0);
    }
    pages.pump([&] { return pages.headersSeen() == streams; }, 60);
    const std::size_t answered = pages.headersSeen();
    const double openSeconds = std::chrono::duration<double>(Clock::now() - opening).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long with = rssKiB(pid);
    const double perStream = (with - before) * 1024.0 / static_cast<double>(streams - 1);

    int counter = 0;
    Timing all = timeSaves(pages, db, saves, counter);
    pages.closeFrom(timed);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Timing some = timeSaves(pages, db, saves, counter);

    std::printf("streams %zu open %zu refused %zu open_seconds %.2f server_before_kb %ld server_with_kb %ld "
                "per_stream_bytes %.0f all_p50_ms %.1f all_p99_ms %.1f all_max_ms %.1f all_missed %zu "
                "timed %zu p50_ms %.1f p99_ms %.1f max_ms %.1f missed %zu saves %d\n",
                streams, answered, pages.refused(), openSeconds, before, with, perStream, all.p50, all.p99,
                all.max, all.missed, timed, some.p50, some.p99, some.max, some.missed, saves);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "live_client: %s\n", e.what());
    return 1;
  }
  return 0;
}
