#pragma once
// Texts that many sessions read from the same file, kept once in memory.

#include <memory>
#include <string>
#include <vector>

namespace web {

using SharedLines = std::shared_ptr<const std::vector<std::string>>;

// The lines just read from `path`, as a list shared with every other holder of the same
// contents of that file. Each caller still reads the file itself, so a changed file
// reaches the callers after the change and those before keep what they read. A list
// lives as long as someone holds it. Safe to call from any thread.
SharedLines internLines(const std::string& path, std::vector<std::string> lines);

}  // namespace web
