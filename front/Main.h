#pragma once
// The public front page: header, menu strip, breaking news, featured stories and ticker.

#include <string>
#include <vector>

#include "data/Query.h"
#include "reader/Stories.h"
#include "web/Form.h"
#include "web/Session.h"

// An HTML colour text (#RRGGBB) as a colour value; text that does not begin with "#"
// gives clNone, text that does not read as hexadecimal gives aDefault.
web::TColor HtmlToColor(const std::string& text, web::TColor aDefault);

class TMainForm : public web::TWebForm {
public:
  TMainForm();

  web::TWebHTMLFrame* menuFrame;
  web::TWebPanel* panTop;
  web::TWebPanel* panHeader;
  web::TWebPanel* panMain;
  web::TWebPanel* panLeft;
  web::TWebPanel* panRight;
  web::TWebPanel* panFront;
  web::TWebLabel* Label1;
  web::TWebLabel* Label2;
  web::TWebLabel* Label3;
  web::TWebPanel* panStory;
  data::Query featuredQuery;
  data::Query menuQuery;
  data::Query tickerQuery;
  web::TWebMemo* Memo1;
  web::TWebPanel* panFeatured;
  web::TWebHTMLFrame* ftFrame;
  web::TWebPanel* panFrontTop;
  web::TWebPanel* Panel1;
  web::TWebImage* Image1;
  web::TWebPanel* panBreaking;
  web::TWebPanel* panBreaking1;
  web::TWebPanel* panBreakingText;
  web::TWebPanel* panTopSection;
  web::TWebPanel* panTicker;
  web::TWebHTMLFrame* tickerFrame;
  web::TWebPanel* Panel3;
  web::TWebPanel* panBreakingTitle;
  web::TWebHTMLFrame* headerFrame;
  // The story panel's content: a way back to the front page and the article.
  web::TWebSpeedButton* btnStoryBack;
  web::TWebSpeedButton* btnEdit;
  web::TWebSpeedButton* btnEditStory;
  web::TWebHTMLFrame* storyFrame;
  // The featured stories' addresses by slot in fText, for the links the featured frame lays
  // over its headlines; a frame of its own, so the featured frame's text stays as it is.
  web::TWebHTMLFrame* ftLinks;
  // The top section's content: the newest stories the featured frame does not hold, the way
  // to every story and the search.
  web::TWebHTMLFrame* topFrame;
  // The box beside the featured frame without its layout aids: the most read stories.
  web::TWebHTMLFrame* readsFrame;

  void FormShow(web::TControl* Sender);
  void FormScreenResize(web::TControl* Sender, int AWidth, int AHeight);
  void updateInterface(int W);
  // The memo with the ticker's script, the three labels and the badge box: shown only when
  // the site's setup asks for its layout aids.
  void showLayoutAids(bool show);
  void loadHeader();
  void loadMainMenu();
  void loadBreakingNews();
  void loadTicker();
  void loadFTSection();
  void loadTopSection();
  void loadMostRead();
  void panStoryClick(web::TControl* Sender);
  void btnSearchClick(web::TControl* Sender);
  void btnEditStoryClick(web::TControl* Sender);
  void menuFrameAjaxEvent(web::TControl* Sender, const std::string& EventName,
                          const std::vector<std::string>& Params);
  void ftFrameAjaxEvent(web::TControl* Sender, const std::string& EventName,
                        const std::vector<std::string>& Params);
  void FormNavigate(web::TControl* Sender, const std::string& Path);
  // The site's content changed: everything the page shows is read anew and only what differs
  // goes to the browser; an open story stays open, a window stays open.
  void refresh();

  // Shows the story in the story panel, or the "story not found" view when there is no
  // active story with this id; `showAddress` puts its address in the browser's address bar.
  void openStory(long long storyId, bool showAddress);
  // Back to the front column; `showAddress` puts "/" in the address bar.
  void showFront(bool showAddress);
  // The story ids of the featured section as the browser has it, by slot in fText.
  const std::vector<long long>& featuredIds() const { return featuredIds_; }

private:
  // The setup's colours and everything the page shows, read from the database.
  void showContent();
  // A frame's content; while the page refreshes, only content that changed goes out.
  void fillFrame(web::TWebHTMLFrame* frame, web::SharedText script, const std::string& values);
  void fillFrame(web::TWebHTMLFrame* frame, const std::string& html);
  bool refreshing_ = false;
  void openContentEditor();
  // The editors' controls shown to a session that may edit, and the story one only on a story.
  void showEditControls();
  void buildEditControls();
  // Over the right end of the header and of the story's back bar, where they change the
  // place of nothing else; `W` the page's width, `F` the front column's.
  void placeEditControls(int W, int F);
  long long shownStoryId_ = 0;
  // Opens what the page's path names: a story, the not-found view, or the front column.
  void showPath(const std::string& path);
  std::vector<long long> featuredIds_;
  std::vector<std::string> featuredPlaces_;  // each slot's storyindex as fText has it
};

// Whether a browser that opens the front page at `path` needs a session from the start: one
// that opens the editor (/edit), or one the page may show its editing controls to (a kept
// sign-in, or the server's own machine under local editing). Everybody else reads it
// without one until they act.
bool frontNeedsSession(const std::string& path, const web::SessionOrigin& origin, bool localEditing);

// The session's front page.
TMainForm* MainForm();
