#pragma once
// The server's numbers for monitors, in the Prometheus text format. Counting costs a few
// relaxed atomic adds; gauges (live sessions, the database pool) are read only when the
// numbers are asked for, through callbacks the site registers. One set for the process.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace web {

// What a request asked for, as monitors tell requests apart.
enum class RequestKind { Start, Event, Upload, Page, Static, Monitor, Refused, Count };

// A number that only goes up.
class Counter {
public:
  void add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

private:
  std::atomic<std::uint64_t> value_{0};
};

class Metrics {
public:
  static Metrics& process();

  // A request of `kind` answered with `status` after `seconds`.
  void request(RequestKind kind, int status, double seconds);
  // A counter of the site's own ("quorvel_front_image_cuts_total"); the same name gives the
  // same counter, which lives as long as the process.
  Counter& counter(const std::string& name, const std::string& help);

  // A gauge read when the numbers are asked for, until the returned registration is dropped.
  class Registration {
  public:
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    friend class Metrics;
    explicit Registration(std::uint64_t id) : id_(id) {}
    std::uint64_t id_;
  };
  [[nodiscard]] std::unique_ptr<Registration> gauge(const std::string& name, const std::string& help,
                                                    std::function<double()> read);

  // The numbers as the Prometheus text format has them (version 0.0.4).
  std::string text() const;

  // Requests of one kind answered with one status so far (for tests and benchmarks).
  std::uint64_t requests(RequestKind kind, int status) const;

  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1,    2.5,   10};
  static constexpr std::array<int, 15> kStatuses = {200, 204, 206, 304, 400, 403, 404, 405,
                                                    413, 421, 429, 431, 500, 503, 507};

private:
  Metrics() = default;
  static constexpr std::size_t kKinds = static_cast<std::size_t>(RequestKind::Count);
  static constexpr std::size_t kStatusSlots = kStatuses.size() + 1;  // the last: any other

  struct Histogram {
    std::array<Counter, kBuckets.size()> buckets;  // each counts its own range; summed when written
    Counter count;
    Counter microseconds;
  };
  std::array<std::array<Counter, kStatusSlots>, kKinds> requests_;
  std::array<Histogram, kKinds> latency_;

  struct Named {
    std::string name, help;
    std::unique_ptr<Counter> counter;
  };
  struct Gauge {
    std::uint64_t id;
    std::string name, help;
    std::function<double()> read;
  };
  mutable std::mutex mutex_;
  std::vector<Named> counters_;
  std::vector<Gauge> gauges_;
  std::uint64_t nextGauge_ = 1;
};

// Times one request: the kind may be settled later, the status when it is answered; one
// that ends without a status (an exception) counts as 500.
class RequestTimer {
public:
  explicit RequestTimer(RequestKind kind) : kind(kind), start_(std::chrono::steady_clock::now()) {}
  ~RequestTimer();
  RequestTimer(const RequestTimer&) = delete;
  RequestTimer& operator=(const RequestTimer&) = delete;
  RequestKind kind;
  int status = 500;

private:
  std::chrono::steady_clock::time_point start_;
};

// Whether the site can serve, as GET /healthz reports it. At most one check runs at a time
// and its result stands for `fresh`, so a flood of checks costs the database one at a time.
class HealthCheck {
public:
  explicit HealthCheck(std::chrono::milliseconds fresh = std::chrono::milliseconds(500)) : fresh_(fresh) {}
  bool healthy(const std::function<bool()>& check);

private:
  std::chrono::milliseconds fresh_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point checkedAt_{};
  bool result_ = false;
};

}  // namespace web
