#pragma once
// Texts that every session sends alike (a page script, say), kept once in the process and
// fetched by the browser once: each distinct content gets a name from its SHA-256, and the
// server serves it at kSharedTextPath + name for the browser to keep for good.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace web {

inline constexpr std::string_view kSharedTextPath = "/client/page/";

class SharedTextData {
public:
  SharedTextData(std::string text, std::string name, std::size_t quick)
      : text(std::move(text)), name(std::move(name)), quick(quick) {}
  const std::string text;
  const std::string name;  // 32 hex digits: the first 128 bits of the text's SHA-256
  const std::size_t quick;  // a cheap hash for finding the entry again
  // The text gzipped at `level`, made at the first call.
  const std::string& gzipped(int level) const;

private:
  mutable std::once_flag gzipOnce_;
  mutable std::string gzipped_;
};

using SharedText = std::shared_ptr<const SharedTextData>;

// The entry holding exactly `text`: the one already known when some holder still has it or
// it was made lately, else a new one. Safe to call from any thread.
SharedText shareText(std::string text);

// The entry named `name`, or nothing. The process keeps the latest entries nobody holds
// for a while, so that a browser may still ask for one its answer named.
SharedText findSharedText(std::string_view name);

}  // namespace web
