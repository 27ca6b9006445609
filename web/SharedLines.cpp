#include "web/SharedLines.h"

#include <mutex>
#include <unordered_map>

namespace web {

SharedLines internLines(const std::string& path, std::vector<std::string> lines) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::weak_ptr<const std::vector<std::string>>> latest;
  std::lock_guard lock(mutex);
  auto& known = latest[path];
  if (SharedLines held = known.lock(); held && *held == lines) return held;
  auto fresh = std::make_shared<const std::vector<std::string>>(std::move(lines));
  known = fresh;
  // Files nobody holds any more are forgotten, so that the table does not outgrow its use.
  for (auto it = latest.begin(); it != latest.end();)
    it = it->second.expired() ? latest.erase(it) : std::next(it);
  return fresh;
}

}  // namespace web
