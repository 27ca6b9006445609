/*
 * Keeps one copy of each distinct text in a process-wide list under one mutex, named by the hex of
 * the first 16 bytes of its SHA-256. shareText looks for an equal text by its cheap hash and
 * content, hashes outside the lock, then checks the name again under the lock, so two threads
 * racing with one text end up with one entry. findSharedText looks entries up by name.
 */
#include "web/SharedText.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "web/HttpText.h"

namespace web {

namespace {

std::string nameOf(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 is not available");
  static const char* hex = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < 16 && i < length; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return name;
}

// Entries nobody else holds stay until more than this many pile up, oldest out first.
constexpr std::size_t kKeptUnheld = 32;

struct Registry {
  std::mutex mutex;
  std::vector<SharedText> entries;  // the latest made or found last

  void forgetUnheld() {
    std::size_t unheld = 0;
    // A use count of 1 means only the list holds it; erasing from the front drops the oldest, so
    // with 34 unheld the first two unheld go.
    for (const SharedText& e : entries) unheld += e.use_count() == 1;
    for (auto it = entries.begin(); unheld > kKeptUnheld && it != entries.end();) {
      if (it->use_count() == 1) {
        it = entries.erase(it);
        --unheld;
      } else {
        ++it;
      }
    }
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

const std::string& SharedTextData::gzipped(int level) const {
  // The first caller's level sticks: later calls get that result whatever level they pass.
  std::call_once(gzipOnce_, [&] { gzipped_ = gzipCompress(text, level); });
  return gzipped_;
}

SharedText shareText(std::string text) {
  const std::size_t quick = std::hash<std::string_view>{}(text);
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
      if ((*it)->quick == quick && (*it)->text == text) return *it;
  }
  std::string name = nameOf(text);
  auto fresh = std::make_shared<const SharedTextData>(std::move(text), std::move(name), quick);
  std::lock_guard lock(r.mutex);
  // Another thread may have made the same one meanwhile.
  for (const SharedText& e : r.entries)
    if (e->name == fresh->name) return e;
  r.entries.push_back(fresh);
  r.forgetUnheld();
  return fresh;
}

SharedText findSharedText(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const SharedText& e : r.entries)
    if (e->name == name) return e;
  return nullptr;
}

}  // namespace web
