/*
 * Keeps a process-wide list of stories open in editors, guarded by one mutex. Each entry holds a
 * weak pointer to the handle that markStoryOpen returns, and expired entries are pruned on every
 * call. The other two functions list entries from other sessions.
 */
#include "editor/OpenStories.h"

#include <algorithm>
#include <mutex>

namespace {

struct Entry {
  OpenStory story;
  std::weak_ptr<void> holder;
};

std::mutex mutex;
std::vector<Entry> entries;

}  // namespace

std::shared_ptr<void> markStoryOpen(long long storyId, const std::string& title, const std::string& who,
                                    const std::string& sessionId) {
  // The entry lasts only as long as the caller keeps a copy of the returned handle.
  auto holder = std::make_shared<int>(0);
  std::lock_guard lock(mutex);
  std::erase_if(entries, [](const Entry& e) { return e.holder.expired(); });
  entries.push_back({{storyId, title, who, sessionId}, holder});
  return holder;
}

std::vector<OpenStory> storiesOpenElsewhere(const std::string& exceptSession) {
  std::vector<OpenStory> open;
  std::lock_guard lock(mutex);
  std::erase_if(entries, [](const Entry& e) { return e.holder.expired(); });
  for (const Entry& e : entries)
    if (e.story.sessionId != exceptSession) open.push_back(e.story);
  // Sorted by story ID so the line reads the same on every call.
  std::sort(open.begin(), open.end(), [](const OpenStory& a, const OpenStory& b) { return a.storyId < b.storyId; });
  return open;
}

std::string openStoriesLine(const std::string& exceptSession) {
  std::string line;
  for (const OpenStory& story : storiesOpenElsewhere(exceptSession))
    line += (line.empty() ? "Open now: \u201c" : ", \u201c") + story.title + "\u201d (" +
            (story.who.empty() ? "an editor" : story.who) + ")";
  return line;
}
