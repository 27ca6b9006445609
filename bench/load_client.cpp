// Load for the running server, from 127.0.0.1 only; run by bench/run.sh, which prints the
// figures next to their floors. Every mode is bounded in count and in time.
//
//   load_client sessions <port> [clients=16] [count=1000] [seconds=30]
//       new visitors: a fresh connection each, GET / then POST /api/start; with
//       BENCH_NO_GZIP=1 in the environment they do not ask for gzip
//   load_client events <port> [sessions=200] [threads=4] [seconds=8]
//       live sessions with the story list open (a click on MainForm.panLeft), sending
//       screenresize events and grid row values in turn, one request in flight per thread
//   load_client memory <port> <server pid> <database pid> [count=1000] [clients=8]
//       resident memory of both servers before and after opening `count` sessions
//   load_client readers <port> [clients=16] [count=1000] [seconds=30] [start=/api/start?...]
//       new readers who only look: a fresh connection each, GET / then GET of the start
//       answer (the page scripts are cached, as in a browser's second visit); `start` names
//       another address for it (a static copy of the answer for nginx)
//   load_client first-events <port> [clients=16] [count=1000] [seconds=30]
//       readers' first events: a fresh connection each, POST /api/start with the tag of
//       the start answer drawn and an event, which makes the session
//   load_client reader-memory <port> <server pid> [count=1000] [clients=8]
//       the server's resident memory before and after `count` readers' visits
//
// Each mode ends with one line of "name value" pairs for the script to read.
#include "bench/HttpClient.h"
#include "bench/Measure.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::msSince;
using bench::onThreads;
using bench::percentile;
using Json = nlohmann::json;

const std::string kStartBody = R"({"width": 1280, "height": 800})";

// A new visitor: the loader page, then the session. Returns the session id.
std::string startSession(bench::HttpClient& http) {
  bench::HttpAnswer loader = http.get("/");
  if (loader.status != 200) throw std::runtime_error("GET / answered " + std::to_string(loader.status));
  bench::HttpAnswer start = http.post("/api/start", kStartBody);
  // Keys come in name order, so the id is the last member of the answer.
  const std::string key = "\"session\":\"";
  const std::size_t at = start.body.rfind(key);
  if (start.status != 200 || at == std::string::npos || start.body.starts_with("{\"exception\""))
    throw std::runtime_error("POST /api/start did not start a session: " + start.body.substr(0, 200));
  const std::size_t from = at + key.size();
  return start.body.substr(from, start.body.find('"', from) - from);
}

int sessionsMode(unsigned short port, int clients, int count, double seconds) {
  const char* noGzip = std::getenv("BENCH_NO_GZIP");
  const bool askGzip = !(noGzip && std::string(noGzip) == "1");
  std::atomic<int> next{0}, failures{0};
  std::vector<std::vector<double>> latencies(clients);
  std::mutex errorMutex;
  std::string firstError;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  onThreads(clients, [&](int me) {
    while (Clock::now() < deadline && next.fetch_add(1) < count) {
      const auto t0 = Clock::now();
      try {
        bench::HttpClient http(port, askGzip);
        startSession(http);
        latencies[me].push_back(msSince(t0));
      } catch (const std::exception& e) {
        ++failures;
        std::lock_guard lock(errorMutex);
        if (firstError.empty()) firstError = e.what();
      }
    }
  });
  const double elapsed = msSince(start) / 1000;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  if (!firstError.empty()) std::fprintf(stderr, "load_client: %d failures, first: %s\n", failures.load(), firstError.c_str());
  std::printf("sessions %zu seconds %.3f per_second %.1f median_ms %.2f p99_ms %.2f failures %d\n", all.size(),
              elapsed, all.size() / elapsed, percentile(all, 0.5), percentile(all, 0.99), failures.load());
  return all.empty() ? 1 : 0;
}

// Rows the story grid shows, read from the change list that opened the story list.
std::size_t gridRows(const Json& node) {
  if (node.is_object()) {
    auto id = node.find("id");
    auto props = node.find("props");
    if (id != node.end() && *id == "EditForm.DBGrid1" && props != node.end() && props->contains("rows"))
      return (*props)["rows"].size();
    for (const auto& [key, value] : node.items())
      if (std::size_t rows = gridRows(value)) return rows;
  } else if (node.is_array()) {
    for (const auto& value : node)
      if (std::size_t rows = gridRows(value)) return rows;
  }
  return 0;
}

struct LiveSession {
  std::unique_ptr<bench::HttpClient> http;
  std::string id;
  long long seq = 0;
  std::size_t rows = 0;
  int step = 0;
};

std::string eventBody(LiveSession& s) {
  ++s.seq;
  ++s.step;
  std::string head = "{\"session\":\"" + s.id + "\",\"seq\":" + std::to_string(s.seq);
  if (s.step % 2) {
    int width = s.step % 4 == 1 ? 1100 : 1280;
    return head + ",\"values\":[],\"event\":{\"id\":\"MainForm\",\"name\":\"screenresize\",\"params\":{\"width\":" +
           std::to_string(width) + ",\"height\":800}}}";
  }
  std::size_t row = s.rows ? (s.step / 2) % s.rows : 0;
  return head + ",\"values\":[{\"id\":\"EditForm.DBGrid1\",\"value\":" + std::to_string(row) + "}]}";
}

void openStoryList(LiveSession& s, unsigned short port) {
  s.http = std::make_unique<bench::HttpClient>(port);
  s.id = startSession(*s.http);
  s.seq = 1;
  std::string body = "{\"session\":\"" + s.id +
                     "\",\"seq\":1,\"values\":[],\"event\":{\"id\":\"MainForm.panLeft\",\"name\":\"click\",\"params\":{}}}";
  bench::HttpAnswer answer = s.http->post("/api/event", body);
  if (answer.body.find("\"EditForm\"") == std::string::npos)
    throw std::runtime_error("the click on MainForm.panLeft did not open EditForm: " + answer.body.substr(0, 200));
  s.rows = gridRows(Json::parse(answer.body));
}

int eventsMode(unsigned short port, int sessionCount, int threads, double seconds) {
  std::vector<LiveSession> sessions(sessionCount);
  std::atomic<int> setupFailures{0};
  onThreads(threads, [&](int me) {
    for (int i = me; i < sessionCount; i += threads) {
      try {
        openStoryList(sessions[i], port);
      } catch (const std::exception& e) {
        if (setupFailures++ == 0) std::fprintf(stderr, "load_client: %s\n", e.what());
      }
    }
  });
  if (setupFailures) return 1;

  std::atomic<int> failures{0};
  std::vector<std::vector<double>> latencies(threads);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  onThreads(threads, [&](int me) {
    auto& mine = latencies[me];
    mine.reserve(200000);
    while (Clock::now() < deadline) {
      for (int i = me; i < sessionCount; i += threads) {
        LiveSession& s = sessions[i];
        const std::string body = eventBody(s);
        const auto t0 = Clock::now();
        try {
          bench::HttpAnswer answer = s.http->post("/api/event", body);
          if (answer.status != 200 || answer.body.starts_with("{\"invalid\"") ||
              answer.body.find("\"seq\":") == std::string::npos) {
            if (failures++ == 0) std::fprintf(stderr, "load_client: event answered %s\n", answer.body.substr(0, 200).c_str());
            continue;
          }
          mine.push_back(msSince(t0));
        } catch (const std::exception& e) {
          if (failures++ == 0) std::fprintf(stderr, "load_client: %s\n", e.what());
        }
      }
    }
  });
  const double elapsed = msSince(start) / 1000;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::printf("events %zu seconds %.3f per_second %.0f median_ms %.3f p99_ms %.3f grid_rows %zu failures %d\n",
              all.size(), elapsed, all.size() / elapsed, percentile(all, 0.5), percentile(all, 0.99),
              sessions.front().rows, failures.load());
  return all.empty() || failures ? 1 : 0;
}

long residentKilobytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  throw std::runtime_error("no process " + std::to_string(pid));
}

int memoryMode(unsigned short port, int serverPid, int dbPid, int count, int clients) {
  // A few sessions first, so that code, libraries and the handler threads' heaps are in
  // place and only what each further session keeps is counted.
  auto open = [&](int n) {
    std::atomic<int> next{0}, failures{0};
    onThreads(clients, [&](int) {
      while (next.fetch_add(1) < n) {
        try {
          bench::HttpClient http(port);
          startSession(http);
        } catch (const std::exception& e) {
          if (failures++ == 0) std::fprintf(stderr, "load_client: %s\n", e.what());
        }
      }
    });
    return failures.load();
  };
  if (open(4 * clients)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long serverBefore = residentKilobytes(serverPid), dbBefore = residentKilobytes(dbPid);
  const auto start = Clock::now();
  if (int failed = open(count)) {
    std::fprintf(stderr, "load_client: %d sessions failed\n", failed);
    return 1;
  }
  const double openSeconds = msSince(start) / 1000;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long serverAfter = residentKilobytes(serverPid), dbAfter = residentKilobytes(dbPid);
  std::printf("sessions %d server_before_kb %ld server_after_kb %ld per_session_kb %.1f "
              "db_before_kb %ld db_after_kb %ld db_per_session_kb %.1f open_seconds %.2f\n",
              count, serverBefore, serverAfter, double(serverAfter - serverBefore) / count, dbBefore, dbAfter,
              double(dbAfter - dbBefore) / count, openSeconds);
  return 0;
}

const std::string kReaderStart = "/api/start?width=1280&height=800&path=%2F";

// A reader's visit: the loader page, then the start answer every reader at that size shares.
void readFrontPage(bench::HttpClient& http, const std::string& startTarget) {
  bench::HttpAnswer loader = http.get("/");
  if (loader.status != 200) throw std::runtime_error("GET / answered " + std::to_string(loader.status));
  bench::HttpAnswer start = http.get(startTarget);
  if (start.status != 200 || start.body.find("\"changes\"") == std::string::npos ||
      start.body.find("\"session\"") != std::string::npos)
    throw std::runtime_error("GET " + startTarget + " gave no reader's start: " + start.body.substr(0, 200));
}

// Runs `visit` on a fresh connection `count` times from `clients` threads; prints the rate.
int timedVisits(const char* name, unsigned short port, int clients, int count, double seconds,
                const std::function<void(bench::HttpClient&)>& visit) {
  std::atomic<int> next{0}, failures{0};
  std::vector<std::vector<double>> latencies(clients);
  std::mutex errorMutex;
  std::string firstError;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  onThreads(clients, [&](int me) {
    while (Clock::now() < deadline && next.fetch_add(1) < count) {
      const auto t0 = Clock::now();
      try {
        bench::HttpClient http(port);
        visit(http);
        latencies[me].push_back(msSince(t0));
      } catch (const std::exception& e) {
        ++failures;
        std::lock_guard lock(errorMutex);
        if (firstError.empty()) firstError = e.what();
      }
    }
  });
  const double elapsed = msSince(start) / 1000;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  if (!firstError.empty()) std::fprintf(stderr, "load_client: %d failures, first: %s\n", failures.load(), firstError.c_str());
  std::printf("%s %zu seconds %.3f per_second %.1f median_ms %.2f p99_ms %.2f failures %d\n", name, all.size(),
              elapsed, all.size() / elapsed, percentile(all, 0.5), percentile(all, 0.99), failures.load());
  return all.empty() || failures ? 1 : 0;
}

int firstEventsMode(unsigned short port, int clients, int count, double seconds) {
  bench::HttpClient first(port);
  const Json drawn = Json::parse(first.get(kReaderStart).body);
  if (!drawn.contains("drawn")) throw std::runtime_error("the start answer has no tag: the server gave a session");
  // The cheapest act: the session is made, the event itself runs no site code.
  const std::string body = Json{{"width", 1280}, {"height", 800}, {"path", "/"}, {"drawn", drawn["drawn"]},
                                {"seq", 1}, {"values", Json::array()}, {"event", {{"name", "activity"}, {"params", Json::object()}}}}
                               .dump();
  return timedVisits("first_events", port, clients, count, seconds, [&](bench::HttpClient& http) {
    bench::HttpAnswer answer = http.post("/api/start", body);
    if (answer.status != 200 || answer.body.find("\"session\"") == std::string::npos)
      throw std::runtime_error("the first event made no session: " + answer.body.substr(0, 200));
    if (answer.body.find("\"form\"") != std::string::npos)
      throw std::runtime_error("the page drawn was sent again: the content moved during the run");
  });
}

int readerMemoryMode(unsigned short port, int serverPid, int count, int clients) {
  auto visit = [&](int n) {
    std::atomic<int> next{0}, failures{0};
    onThreads(clients, [&](int) {
      while (next.fetch_add(1) < n) {
        try {
          bench::HttpClient http(port);
          readFrontPage(http, kReaderStart);
        } catch (const std::exception& e) {
          if (failures++ == 0) std::fprintf(stderr, "load_client: %s\n", e.what());
        }
      }
    });
    return failures.load();
  };
  if (visit(4 * clients)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = residentKilobytes(serverPid);
  if (int failed = visit(count)) {
    std::fprintf(stderr, "load_client: %d visits failed\n", failed);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = residentKilobytes(serverPid);
  std::printf("readers %d server_before_kb %ld server_after_kb %ld per_reader_kb %.3f\n", count, before, after,
              double(after - before) / count);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: load_client sessions <port> [clients] [count] [seconds]\n"
               "       load_client events <port> [sessions] [threads] [seconds]\n"
               "       load_client memory <port> <server pid> <database pid> [count] [clients]\n"
               "       load_client readers <port> [clients] [count] [seconds] [start target]\n"
               "       load_client first-events <port> [clients] [count] [seconds]\n"
               "       load_client reader-memory <port> <server pid> [count] [clients]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
  auto arg = [&](int i, double fallback) { return argc > i ? std::atof(argv[i]) : fallback; };
  try {
    if (mode == "sessions") return sessionsMode(port, int(arg(3, 16)), int(arg(4, 1000)), arg(5, 30));
    if (mode == "events") return eventsMode(port, int(arg(3, 200)), int(arg(4, 4)), arg(5, 8));
    if (mode == "readers") {
      const std::string target = argc > 6 ? argv[6] : kReaderStart;
      return timedVisits("readers", port, int(arg(3, 16)), int(arg(4, 1000)), arg(5, 30),
                         [&](bench::HttpClient& http) { readFrontPage(http, target); });
    }
    if (mode == "first-events") return firstEventsMode(port, int(arg(3, 16)), int(arg(4, 1000)), arg(5, 30));
    if (mode == "reader-memory" && argc >= 4)
      return readerMemoryMode(port, std::atoi(argv[3]), int(arg(4, 1000)), int(arg(5, 8)));
    if (mode == "memory" && argc >= 5)
      return memoryMode(port, std::atoi(argv[3]), std::atoi(argv[4]), int(arg(5, 1000)), int(arg(6, 8)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "load_client: %s\n", e.what());
    return 1;
  }
  return usage();
}
