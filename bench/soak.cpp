// Soak and slowloris load for a running server, from 127.0.0.1 only; run by bench/soak.sh.
//
//   soak soak <port> <server pid> [sessions=2000] [clients=64] [seconds=600]
//       opens `sessions` sessions, then `clients` threads send random front-page and editor
//       events to random sessions until the time is up; samples the server's resident
//       memory every few seconds; at the end checks that every session still answers
//   soak slowloris <port> [connections=1000] [seconds=60]
//       `connections` clients send a request header one byte at a time, round robin, while
//       a probe asks for the loader page and sends an event; prints how the probe fared
//
// Each mode ends with a line of "name value" pairs.
#include "bench/HttpClient.h"
#include "bench/Measure.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::msSince;
using bench::onThreads;
using bench::percentile;
using Json = nlohmann::json;

// Reads the VmRSS line of /proc/<pid>/status, a figure in kB after the label, which stol reads
// past the leading spaces; -1 if the file cannot be read or has no such line, which then shows as
// a negative MiB figure in the report.
long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Errors by kind, with the first text of each kind kept for the report.
struct Errors {
  std::mutex mutex;
  std::map<std::string, std::pair<long, std::string>> kinds;
  // Each call counts one error of its kind; only the first call for a kind stores its text, cut to
  // 200 characters.
  void add(const std::string& kind, const std::string& text) {
    std::lock_guard lock(mutex);
    auto& entry = kinds[kind];
    if (entry.first++ == 0) entry.second = text.substr(0, 200);
  }
  // Sums the counts of every kind under the same lock add takes, so it can be called while traffic
  // threads still add.
  long total() {
    std::lock_guard lock(mutex);
    long sum = 0;
    for (auto& [kind, entry] : kinds) sum += entry.first;
    return sum;
  }
  void print() {
    std::lock_guard lock(mutex);
    for (auto& [kind, entry] : kinds)
      std::fprintf(stderr, "soak: %ld x %s, first: %s\n", entry.first, kind.c_str(), entry.second.c_str());
  }
};

// A session and where it stands: on the front page, or in the story list.
struct Session {
  // Held by a traffic thread for the whole of one request, so a session's seq numbers go out in
  // order and inEditor and rows are updated from the answer to the request that used them.
  std::mutex mutex;
  std::string id;
  long long seq = 0;
  bool inEditor = false;
  std::size_t rows = 0;
};

// Walks every object and array in the answer; when several nodes match, the last one visited wins,
// and 0 means no grid was found.
std::size_t gridRows(const Json& changes) {
  std::size_t rows = 0;
  std::function<void(const Json&)> walk = [&](const Json& node) {
    if (node.is_object()) {
      if (node.value("id", "") == "EditForm.DBGrid1" && node.contains("props") && node["props"].contains("rows"))
        rows = node["props"]["rows"].size();
      for (const auto& [key, value] : node.items()) walk(value);
    } else if (node.is_array()) {
      for (const auto& value : node) walk(value);
    }
  };
  walk(changes);
  return rows;
}

// Looks only at the top-level entries of the change list.
bool opens(const Json& changes, const std::string& form) {
  for (const Json& change : changes)
    if (change.value("op", "") == "form" && change["form"].value("id", "") == form) return true;
  return false;
}

bool closes(const Json& changes, const std::string& form) {
  for (const Json& change : changes)
    if (change.value("op", "") == "close" && change.value("id", "") == form) return true;
  return false;
}

// One random step of a visitor: on the front page it resizes, keeps alive or opens the
// story list; in the story list it picks rows and tabs, or closes the list.
Json nextEvent(Session& s, std::mt19937& random) {
  // pick(n) gives 0 to n-1. On the front page: 4 in 10 resize, 3 send activity, 1 clicks panStory,
  // 2 (cases 8 and 9) click panLeft. In the story list: 4 pick a grid row, 2 a tab from 0 to 7, 1
  // resizes, 1 closes, 2 click SpeedButton2 with tab 0.
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  Json values = Json::array();
  Json event;
  if (!s.inEditor) {
    switch (pick(10)) {
      case 0: case 1: case 2: case 3:
        event = {{"id", "MainForm"}, {"name", "screenresize"},
                 {"params", {{"width", 640 + pick(1400)}, {"height", 480 + pick(700)}}}};
        break;
      case 4: case 5: case 6:
        event = {{"name", "activity"}, {"params", Json::object()}};
        break;
      case 7:
        event = {{"id", "MainForm.panStory"}, {"name", "click"}, {"params", Json::object()}};
        break;
      default:
        event = {{"id", "MainForm.panLeft"}, {"name", "click"}, {"params", Json::object()}};
    }
  } else {
    switch (pick(10)) {
      case 0: case 1: case 2: case 3:
        // With no rows known the row sent is 0 rather than dividing by zero in pick.
        values.push_back({{"id", "EditForm.DBGrid1"}, {"value", s.rows ? pick(static_cast<int>(s.rows)) : 0}});
        event = {{"name", "activity"}, {"params", Json::object()}};
        break;
      case 4: case 5:
        values.push_back({{"id", "EditForm.PageControl1"}, {"value", pick(8)}});
        event = {{"name", "activity"}, {"params", Json::object()}};
        break;
      case 6:
        event = {{"id", "MainForm"}, {"name", "screenresize"},
                 {"params", {{"width", 900 + pick(1000)}, {"height", 600 + pick(400)}}}};
        break;
      case 7:
        event = {{"id", "EditForm"}, {"name", "close"}, {"params", Json::object()}};
        break;
      default:
        values.push_back({{"id", "EditForm.PageControl1"}, {"value", 0}});
        event = {{"id", "EditForm.SpeedButton2"}, {"name", "click"}, {"params", Json::object()}};
    }
  }
  // seq is raised before it is sent, so a fresh session (seq 0) sends 1 first.
  return {{"session", s.id}, {"seq", ++s.seq}, {"values", values}, {"event", event}};
}

// Parses without exceptions, so a body that is not JSON comes back as a non-object and is reported
// with its status and first 200 characters.
std::string startSession(bench::HttpClient& http) {
  bench::HttpAnswer start = http.post("/api/start", R"({"width": 1280, "height": 800})");
  Json answer = Json::parse(start.body, nullptr, false);
  if (start.status != 200 || !answer.is_object() || !answer.contains("session"))
    throw std::runtime_error("POST /api/start: " + std::to_string(start.status) + " " + start.body.substr(0, 200));
  return answer["session"];
}

// Three phases in order: open the sessions, run random traffic while a thread samples memory, then
// send each session one more event to see it still answers.
int soakMode(unsigned short port, int serverPid, int sessionCount, int clients, double seconds) {
  Errors errors;
  std::vector<std::unique_ptr<Session>> sessions;
  // Taken before any session exists, so the report can show what the open sessions cost.
  long rssBefore = residentKiB(serverPid);

  // Opening the sessions.
  std::mutex sessionsMutex;
  std::atomic<int> next{0};
  const auto openStart = Clock::now();
  // At most 32 threads open sessions, each over one connection it keeps; a failure is counted
  // under "start" and the connection dropped before the next attempt.
  onThreads(std::min(clients, 32), [&](int) {
    bench::HttpClient http(port, true, 60);
    while (next.fetch_add(1) < sessionCount) {
      try {
        auto s = std::make_unique<Session>();
        s->id = startSession(http);
        std::lock_guard lock(sessionsMutex);
        sessions.push_back(std::move(s));
      } catch (const std::exception& e) {
        errors.add("start", e.what());
        http.disconnect();
      }
    }
  });
  const double openSeconds = msSince(openStart) / 1000;
  long rssOpened = residentKiB(serverPid);
  std::printf("soak: %zu sessions open in %.1f s; server RSS %.1f MiB before, %.1f MiB with them\n",
              sessions.size(), openSeconds, rssBefore / 1024.0, rssOpened / 1024.0);
  std::fflush(stdout);
  // Besides marking the run failed, this keeps the traffic threads from taking random() % 0.
  if (sessions.empty()) return 1;

  // The random traffic, with memory samples.
  std::atomic<bool> done{false};
  std::atomic<long> requests{0};
  std::vector<std::vector<double>> latencies(clients);
  std::vector<std::pair<double, long>> samples;
  // Samples about every 5 seconds (50 sleeps of 100 ms), checking done between sleeps so join
  // waits at most about 100 ms; only this thread touches samples until the join.
  std::thread sampler([&] {
    const auto start = Clock::now();
    while (!done) {
      samples.push_back({msSince(start) / 1000, residentKiB(serverPid)});
      for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto trafficStart = Clock::now();
  const auto deadline = trafficStart + std::chrono::duration<double>(seconds);
  onThreads(clients, [&](int me) {
    // A fixed seed per thread makes each thread's random numbers the same from run to run.
    std::mt19937 random(1234 + me);
    bench::HttpClient http(port, true, 60);
    // The deadline is checked only between requests, so one already sent runs to its end.
    while (Clock::now() < deadline) {
      Session& s = *sessions[random() % sessions.size()];
      std::lock_guard lock(s.mutex);
      Json request = nextEvent(s, random);
      const auto t0 = Clock::now();
      try {
        bench::HttpAnswer answer = http.post("/api/event", request.dump());
        // Latency and the request count are taken before the answer is judged, so error answers
        // count in both.
        latencies[me].push_back(msSince(t0));
        ++requests;
        Json json = Json::parse(answer.body, nullptr, false);
        if (answer.status != 200) errors.add("status " + std::to_string(answer.status), answer.body);
        else if (!json.is_object()) errors.add("not JSON", answer.body);
        else if (json.contains("invalid")) errors.add("invalid session", s.id);
        else {
          const Json& changes = json["changes"];
          for (const Json& change : changes)
            if (change.value("op", "") == "error") errors.add("error message", change.value("text", ""));
          // State follows what the server answered, not what was sent: a panLeft click that did
          // not open EditForm leaves the session on the front page; if one answer both opens and
          // closes it, the session ends outside the editor.
          if (opens(changes, "EditForm")) {
            s.inEditor = true;
            s.rows = gridRows(changes);
          }
          if (closes(changes, "EditForm")) s.inEditor = false;
        }
      } catch (const std::exception& e) {
        errors.add("transport", e.what());
        http.disconnect();
      }
    }
  });
  // Measured before the sampler is stopped, so the rate covers traffic time only.
  const double trafficSeconds = msSince(trafficStart) / 1000;
  done = true;
  sampler.join();

  // Every session is still there.
  std::atomic<long> alive{0};
  std::atomic<std::size_t> check{0};
  onThreads(std::min(clients, 32), [&](int) {
    bench::HttpClient http(port, true, 60);
    // fetch_add hands each index out once across all checking threads.
    for (std::size_t i; (i = check.fetch_add(1)) < sessions.size();) {
      Session& s = *sessions[i];
      try {
        // This check also raises seq, keeping it above every number the traffic sent for the
        // session.
        Json request = {{"session", s.id}, {"seq", ++s.seq}, {"event", {{"name", "activity"}}}};
        Json json = Json::parse(http.post("/api/event", request.dump()).body, nullptr, false);
        // A session counts as held only when the answer parses to an object without "invalid";
        // transport errors count as errors and leave it uncounted.
        if (json.is_object() && !json.contains("invalid")) ++alive;
      } catch (const std::exception& e) {
        errors.add("transport", e.what());
        http.disconnect();
      }
    }
  });
  long rssEnd = residentKiB(serverPid);

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  long rssMax = 0;
  for (auto& [t, kib] : samples) rssMax = std::max(rssMax, kib);
  std::printf("soak: memory samples (s:MiB):");
  // Prints about a dozen samples: a 600-second run gives about 120, a stride of 10, so indices 0,
  // 10 … 110.
  std::size_t stride = std::max<std::size_t>(1, samples.size() / 12);
  for (std::size_t i = 0; i < samples.size(); i += stride)
    std::printf(" %.0f:%.1f", samples[i].first, samples[i].second / 1024.0);
  std::printf("\n");
  errors.print();
  std::printf("sessions_opened %zu sessions_held %ld requests %ld seconds %.1f per_second %.1f median_ms %.2f "
              "p99_ms %.2f max_ms %.1f errors %ld rss_before_mib %.1f rss_start_mib %.1f rss_end_mib %.1f "
              "rss_max_mib %.1f\n",
              sessions.size(), alive.load(), requests.load(), trafficSeconds, requests / trafficSeconds,
              percentile(all, 0.5), percentile(all, 0.99), all.empty() ? 0 : *std::max_element(all.begin(), all.end()),
              errors.total(), rssBefore / 1024.0, rssOpened / 1024.0, rssEnd / 1024.0, rssMax / 1024.0);
  // Passes only with no error of any kind, opening failures included, and every opened session
  // still answering.
  return errors.total() == 0 && alive == static_cast<long>(sessions.size()) ? 0 : 1;
}

// A bare blocking TCP connection to loopback, so bytes can be written one at a time; -1 when the
// socket or connect fails.
int connectRaw(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int slowlorisMode(unsigned short port, int connections, double seconds) {
  // The header is 245 bytes; since the last 3 are never sent, each connection sends 242 bytes over
  // about 242 one-second rounds and then stays open without finishing its request.
  const std::string header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
  std::atomic<bool> done{false};
  std::atomic<long> opened{0}, reopened{0}, closedByServer{0}, bytesSent{0};

  // The slow clients: one thread walks every connection once a second, a byte each.
  std::thread slow([&] {
    std::vector<int> fds(connections, -1);
    std::vector<std::size_t> sent(connections, 0);
    while (!done) {
      const auto round = Clock::now();
      for (int i = 0; i < connections && !done; ++i) {
        if (fds[i] < 0) {
          fds[i] = connectRaw(port);
          sent[i] = 0;
          if (fds[i] < 0) continue;
          // The first `connections` successful connects count as opened, any after that as
          // reopened.
          ++(opened == connections ? reopened : opened);
        }
        if (sent[i] + 3 >= header.size()) continue;  // never finish the header
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE and MSG_DONTWAIT keeps a full
        // buffer from stalling the round; any result other than 1, a would-block included, closes
        // the socket, counts it as closed by the server and reconnects it next round.
        if (::send(fds[i], header.data() + sent[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++sent[i];
          ++bytesSent;
        } else {
          ::close(fds[i]);
          fds[i] = -1;
          ++closedByServer;
        }
      }
      // Sleeping until one second after the round began keeps the rounds a second apart however
      // long the sends took.
      std::this_thread::sleep_until(round + std::chrono::seconds(1));
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });

  // The probe: a visitor asking for the loader page and then sending an event, over and
  // over; the event (for a session that does not exist) goes through the handler pool
  // without taking a database connection, of which the soak's sessions may hold them all.
  std::vector<double> pageMs, startMs;
  long probeFailures = 0;
  std::string firstFailure;
  // Lets the slow thread start its connections before the probe begins.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    try {
      bench::HttpClient http(port, true, 10);
      auto t0 = Clock::now();
      if (http.get("/").status != 200) throw std::runtime_error("loader page failed");
      pageMs.push_back(msSince(t0));
      t0 = Clock::now();
      // "probe" is sent as a session id and the answer must say "invalid"; any other answer counts
      // as a probe failure.
      bench::HttpAnswer event = http.post("/api/event", R"({"session":"probe","seq":1})");
      if (event.status != 200 || event.body.find("\"invalid\"") == std::string::npos)
        throw std::runtime_error("POST /api/event answered " + std::to_string(event.status));
      // startMs holds the event times, printed as event_median_ms and event_max_ms.
      startMs.push_back(msSince(t0));
    } catch (const std::exception& e) {
      if (probeFailures++ == 0) firstFailure = e.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  done = true;
  slow.join();
  if (probeFailures) std::fprintf(stderr, "soak: probe failures %ld, first: %s\n", probeFailures, firstFailure.c_str());
  std::printf("slow_connections %d opened %ld reopened %ld closed_by_server %ld slow_bytes %ld probes %zu "
              "probe_failures %ld page_median_ms %.2f page_max_ms %.2f event_median_ms %.2f event_max_ms %.2f\n",
              connections, opened.load(), reopened.load(), closedByServer.load(), bytesSent.load(), pageMs.size(),
              probeFailures, percentile(pageMs, 0.5), pageMs.empty() ? 0 : *std::max_element(pageMs.begin(), pageMs.end()),
              percentile(startMs, 0.5), startMs.empty() ? 0 : *std::max_element(startMs.begin(), startMs.end()));
  // Passes only when every probe got both its page and its event answer.
  return probeFailures == 0 ? 0 : 1;
}

}  // namespace

// Numbers are read with atof and cast, so an unreadable argument becomes 0; soak needs at least a
// port and a server pid, slowloris a port.
int main(int argc, char** argv) {
  auto arg = [&](int i, double fallback) { return argc > i ? std::atof(argv[i]) : fallback; };
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "soak" && argc >= 4)
    return soakMode(static_cast<unsigned short>(arg(2, 0)), static_cast<int>(arg(3, 0)),
                    static_cast<int>(arg(4, 2000)), static_cast<int>(arg(5, 64)), arg(6, 600));
  if (mode == "slowloris" && argc >= 3)
    return slowlorisMode(static_cast<unsigned short>(arg(2, 0)), static_cast<int>(arg(3, 1000)), arg(4, 60));
  std::fprintf(stderr,
               "usage: soak soak <port> <server pid> [sessions=2000] [clients=64] [seconds=600]\n"
               "       soak slowloris <port> [connections=1000] [seconds=60]\n");
  return 2;
}
