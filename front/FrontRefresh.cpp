// What the front page shows, read from the database: at its first show, and again when the
// site's content changes (a story, the setup, the menu, the ticker, the breaking line) and the
// browser asks the page to refresh.

#include "front/Main.h"
#include "session/MainModule.h"

using namespace web;

// The theme's colours, the header, menu, breaking line and ticker, and the front column.
void TMainForm::showContent() {
  TMainModule& module = MainModule();
  module.loadTheme();
  panLeft->setColor(HtmlToColor(module.curTheme.sidePanelCol, 0xFFFFFF));
  panRight->setColor(HtmlToColor(module.curTheme.sidePanelCol, 0xFFFFFF));
  panFront->setColor(HtmlToColor(module.curTheme.siteBgCol, 0xFFFFFF));
  panTop->setColor(HtmlToColor(module.curTheme.topPanelCol, 0xFFFFFF));
  loadHeader();
  loadMainMenu();
  loadBreakingNews();
  loadTicker();
  showLayoutAids(module.showLayoutAids);
  updateInterface(Width());
  loadFTSection();
}

void TMainForm::refresh() {
  struct Refreshing {
    bool& flag;
    explicit Refreshing(bool& f) : flag(f) { flag = true; }
    ~Refreshing() { flag = false; }
  } refreshing(refreshing_);
  MainModule().shareContentReads();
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
