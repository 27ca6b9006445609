#pragma once
// The public front page: header, menu strip, breaking news, featured stories and ticker.

#include <string>
#include <vector>

#include "data/Query.h"
#include "web/Form.h"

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

  void FormShow(web::TControl* Sender);
  void FormScreenResize(web::TControl* Sender, int AWidth, int AHeight);
  void updateInterface(int W);
  void loadHeader();
  void loadMainMenu();
  void loadTicker();
  void loadFTSection();
  void panStoryClick(web::TControl* Sender);
  void btnSearchClick(web::TControl* Sender);

private:
  void openContentEditor();
};

// The session's front page.
TMainForm* MainForm();
