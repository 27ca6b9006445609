/*
 * Counts the process's requests by kind and status, with one latency histogram per kind, and keeps
 * named counters and gauge callbacks registered at run time. text() writes all of it in the
 * Prometheus text format. The request slots are fixed arrays that are updated without the lock,
 * and the mutex guards only the named counters and the gauges. RequestTimer feeds request() when
 * it is destroyed, and HealthCheck keeps a probe's answer for a while.
 */
#include "web/Metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace web {

namespace {

// Indexed by RequestKind, so the names must follow the enum's order.
constexpr std::array<const char*, static_cast<std::size_t>(RequestKind::Count)> kKindNames = {
    "start", "event", "upload", "page", "static", "monitor", "refused"};

std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // %.17g prints enough digits for the value to read back unchanged.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Help texts are ours, but escaped as the format wants all the same.
std::string helpText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void header(std::string& out, const std::string& name, const std::string& help, const char* type) {
  out += "# HELP " + name + " " + helpText(help) + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

Metrics& Metrics::process() {
  // One instance per process, built on first use; Registration's destructor removes its gauge from
  // this instance.
  static Metrics metrics;
  return metrics;
}

void Metrics::request(RequestKind kind, int status, double seconds) {
  const auto k = static_cast<std::size_t>(kind);
  if (k >= kKinds) return;
  const auto found = std::find(kStatuses.begin(), kStatuses.end(), status);
  // A status that is not in kStatuses gives the index kStatuses.size(), the slot past the listed
  // statuses, which text() writes as "other".
  requests_[k][static_cast<std::size_t>(found - kStatuses.begin())].add();
  Histogram& h = latency_[k];
  // lower_bound picks the first bound not below the time, so a request that takes exactly a bound
  // counts in that bucket. A request slower than every bound lands in no bucket and shows only in
  // the +Inf line, through count.
  const auto bucket = std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds);
  if (bucket != kBuckets.end()) h.buckets[static_cast<std::size_t>(bucket - kBuckets.begin())].add();
  h.count.add();
  // A negative duration is summed as zero.
  h.microseconds.add(static_cast<std::uint64_t>(std::max(0.0, seconds) * 1e6));
}

std::uint64_t Metrics::requests(RequestKind kind, int status) const {
  const auto k = static_cast<std::size_t>(kind);
  if (k >= kKinds) return 0;
  const auto found = std::find(kStatuses.begin(), kStatuses.end(), status);
  return requests_[k][static_cast<std::size_t>(found - kStatuses.begin())].value();
}

Counter& Metrics::counter(const std::string& name, const std::string& help) {
  std::lock_guard lock(mutex_);
  for (Named& named : counters_)
    if (named.name == name) return *named.counter;
  // The counter lives behind a unique_ptr, so references already handed out stay valid as the
  // vector grows. A second call with the same name returns the first counter and keeps its help
  // text.
  counters_.push_back({name, help, std::make_unique<Counter>()});
  return *counters_.back().counter;
}

std::unique_ptr<Metrics::Registration> Metrics::gauge(const std::string& name, const std::string& help,
                                                      std::function<double()> read) {
  std::lock_guard lock(mutex_);
  // Ids come from a running number, so two gauges of one name are removed separately.
  const std::uint64_t id = nextGauge_++;
  gauges_.push_back({id, name, help, std::move(read)});
  return std::unique_ptr<Registration>(new Registration(id));
}

Metrics::Registration::~Registration() {
  Metrics& metrics = Metrics::process();
  std::lock_guard lock(metrics.mutex_);
  std::erase_if(metrics.gauges_, [&](const Gauge& g) { return g.id == id_; });
}

std::string Metrics::text() const {
  std::string out;
  header(out, "quorvel_http_requests_total", "Requests answered, by kind and status", "counter");
  for (std::size_t k = 0; k < kKinds; ++k)
    for (std::size_t s = 0; s < kStatusSlots; ++s) {
      const std::uint64_t n = requests_[k][s].value();
      if (n == 0) continue;
      const std::string status = s < kStatuses.size() ? std::to_string(kStatuses[s]) : "other";
      out += std::string("quorvel_http_requests_total{kind=\"") + kKindNames[k] + "\",status=\"" + status +
             "\"} " + std::to_string(n) + "\n";
    }
  header(out, "quorvel_http_errors_total", "Requests answered with a status of 400 or more, by kind", "counter");
  for (std::size_t k = 0; k < kKinds; ++k) {
    std::uint64_t errors = requests_[k][kStatusSlots - 1].value();
    for (std::size_t s = 0; s < kStatuses.size(); ++s)
      if (kStatuses[s] >= 400) errors += requests_[k][s].value();
    out += std::string("quorvel_http_errors_total{kind=\"") + kKindNames[k] + "\"} " + std::to_string(errors) + "\n";
  }
  header(out, "quorvel_http_request_duration_seconds", "Time from a whole request to its answer, by kind",
         "histogram");
  for (std::size_t k = 0; k < kKinds; ++k) {
    const Histogram& h = latency_[k];
    const std::string kind = std::string("kind=\"") + kKindNames[k] + "\"";
    std::uint64_t below = 0;
    // Bucket lines are cumulative: with bounds of 0.1 and 0.5 and one request in each, the lines
    // read 1 and 2.
    for (std::size_t b = 0; b < kBuckets.size(); ++b) {
      below += h.buckets[b].value();
      out += "quorvel_http_request_duration_seconds_bucket{" + kind + ",le=\"" + number(kBuckets[b]) + "\"} " +
             std::to_string(below) + "\n";
    }
    const std::uint64_t count = h.count.value();
    out += "quorvel_http_request_duration_seconds_bucket{" + kind + ",le=\"+Inf\"} " + std::to_string(count) + "\n";
    out += "quorvel_http_request_duration_seconds_sum{" + kind + "} " +
           number(static_cast<double>(h.microseconds.value()) / 1e6) + "\n";
    out += "quorvel_http_request_duration_seconds_count{" + kind + "} " + std::to_string(count) + "\n";
  }
  // Only the named counters and the gauges need the lock; each gauge's read function runs while it
  // is held.
  std::lock_guard lock(mutex_);
  for (const Named& named : counters_) {
    header(out, named.name, named.help, "counter");
    out += named.name + " " + std::to_string(named.counter->value()) + "\n";
  }
  // Gauges of one name (two servers in one process) are written as their sum.
  std::vector<std::pair<const Gauge*, double>> sums;
  for (const Gauge& gauge : gauges_) {
    auto same = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first->name == gauge.name; });
    // The first gauge of a name supplies the help text for the sum.
    if (same == sums.end()) sums.emplace_back(&gauge, gauge.read());
    else same->second += gauge.read();
  }
  for (const auto& [gauge, value] : sums) {
    header(out, gauge->name, gauge->help, "gauge");
    out += gauge->name + " " + number(value) + "\n";
  }
  return out;
}

RequestTimer::~RequestTimer() {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
  Metrics::process().request(kind, status, took.count());
}

bool HealthCheck::healthy(const std::function<bool()>& check) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // A default time point means the check has never run. Otherwise an answer younger than fresh_ is
  // returned without running the check again, and other callers wait on the lock while a check
  // runs.
  if (checkedAt_ != std::chrono::steady_clock::time_point{} && now - checkedAt_ < fresh_) return result_;
  try {
    // No check counts as healthy, and a check that throws counts as unhealthy.
    result_ = !check || check();
  } catch (const std::exception&) {
    result_ = false;
  }
  // Freshness counts from the end of the check, not its start.
  checkedAt_ = std::chrono::steady_clock::now();
  return result_;
}

}  // namespace web
