#pragma once
// Which stories are open in a story editor right now, so that the story list can say who is
// working on what. Each mark lives as long as the story editor holds it: closing the window or
// the session's end lets it go. Kept in this server process's memory: a site served by several
// servers shows the stories open on the server of the session.

#include <memory>
#include <string>
#include <vector>

struct OpenStory {
  long long storyId;
  std::string title;
  std::string who;
  std::string sessionId;
};

std::shared_ptr<void> markStoryOpen(long long storyId, const std::string& title, const std::string& who,
                                    const std::string& sessionId);
// The stories open now in sessions other than `exceptSession`, by story.
std::vector<OpenStory> storiesOpenElsewhere(const std::string& exceptSession);
// "Open now: “Title” (Ana Berg), …", or "" when no other session has a story open.
std::string openStoriesLine(const std::string& exceptSession);
