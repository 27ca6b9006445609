// The open front page kept up to date: when the site's content changes (a story, the setup,
// the menu, the ticker, the breaking line), the browser asks the page to refresh.

#include "front/Main.h"
#include "session/MainModule.h"

using namespace web;

void TMainForm::refresh() {
  struct Refreshing {
    bool& flag;
    explicit Refreshing(bool& f) : flag(f) { flag = true; }
    ~Refreshing() { flag = false; }
  } refreshing(refreshing_);
  MainModule().loadSetup();
  showContent();
  // The story the reader has open stays open, as it now stands.
  if (panStory->Visible() && shownStoryId_ > 0) openStory(shownStoryId_, false);
  showEditControls();
}

void TMainForm::fillFrame(TWebHTMLFrame* frame, SharedText script, const std::string& values) {
  if (refreshing_) frame->updatePageScript(std::move(script), values);
  else frame->setPageScript(std::move(script), values);
}

void TMainForm::fillFrame(TWebHTMLFrame* frame, const std::string& html) {
  if (refreshing_) frame->updateHTML(html);
  else frame->setHTML(html);
}
