/*
 * Builds and runs the front page form: the constructor lays out the panels and HTML frames, and
 * showContent, reached from FormShow and from a refresh, fills them from the theme, setup and
 * database. updateInterface sizes the columns and switches to a compact header on narrow screens.
 * Ajax events from the menu and featured frames lead to a section's page or a story, and showPath
 * and showFront switch between the front column and the story panel. loadFTSection records
 * featuredIds_ and featuredPlaces_, which ftFrameAjaxEvent reads to find the story behind a click,
 * so the featured frame must have been loaded before such an event arrives.
 */
#include "front/Main.h"

#include <algorithm>
#include <cmath>

#include "reader/Pages.h"
#include "reader/Sections.h"
#include "reader/SharpPictures.h"
#include "web/Html.h"
#include "session/MainModule.h"
#include "web/ScriptText.h"

using namespace web;

namespace {

// The red of the breaking-news strip and the "VIRAL" badge, and the darker red of the
// "BREAKING NEWS" title box ($00BBGGRR).
constexpr TColor kAlertRed = 0x05059B;      // #9B0505
constexpr TColor kAlertRedDark = 0x04046C;  // #6C0404

// Reads a colour the way the desktop library's StringToColor does: a colour identifier,
// or an integer (hexadecimal after "$"). Returns false when the text is neither.
bool stringToColor(const std::string& text, TColor& color) {
  // Only these three identifiers are recognised; any other name fails the digit check below and
  // gives false.
  if (text == "clNone") { color = clNone; return true; }
  if (text == "clWhite") { color = clWhite; return true; }
  if (text == "clBlack") { color = clBlack; return true; }
  bool hex = !text.empty() && text[0] == '$';
  std::string digits = hex ? text.substr(1) : text;
  // Eight hex or eleven decimal digits cover any 32-bit value while keeping stoull from
  // overflowing; larger values are refused after parsing. A sign is refused by the digit check, so
  // "-1" is not a colour.
  if (digits.empty() || digits.size() > (hex ? 8u : 11u)) return false;
  for (char c : digits)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  // Cannot throw here: digits holds only digits of the chosen base and is short enough.
  unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
  if (value > 0xFFFFFFFFull) return false;
  color = static_cast<TColor>(value);
  return true;
}

// nearbyint follows the current rounding mode; under the default one, halves go to the even
// neighbour, so 141.5 gives 142 and 142.5 also gives 142.
int roundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// Characters `from` and `from`+1 (counted from 1) of `text`, as many of them as exist.
std::string pairAt(const std::string& text, std::size_t from) {
  // When from - 1 is past the end the result is empty, and at the last character only that one
  // character is returned.
  return from - 1 < text.size() ? text.substr(from - 1, 2) : std::string();
}

// A value written into a frame's script between double quotes.
std::string scriptString(const std::string& value) { return "\"" + jsStringContent(value) + "\""; }

// A featured story's picture as the frame's value: its 2x companion where the screen has
// more than one device pixel to the page pixel and the companion is there.
std::string frontImageValue(const std::string& frontUrl) {
  // An empty companion means there is none, and only the plain address is written.
  const std::string sharp = reader::sharpCompanion(frontUrl);
  if (sharp.empty()) return scriptString(frontUrl);
  // The choice is made in the browser, which alone knows the device pixel ratio.
  return "(window.devicePixelRatio > 1 ? " + scriptString(sharp) + " : " + scriptString(frontUrl) + ")";
}

// An integer column written into a frame's script; NULL is written as null.
std::string integerOf(const data::Field& field) {
  return field.isNull() ? "null" : std::to_string(field.asInteger());
}

// The text of parameter `name` of an Ajax event ("storyID=3"); empty when it is missing.
std::string textParameter(const std::vector<std::string>& params, const std::string& name) {
  // The '=' in the prefix keeps "storyIDx=3" from matching storyID; the first match wins, and
  // "storyID=" gives an empty text.
  const std::string prefix = name + "=";
  for (const std::string& param : params)
    if (param.starts_with(prefix)) return param.substr(prefix.size());
  return "";
}

// The whole number the parameter holds: 0 when it is missing or is not a number of at most
// nine digits.
long long integerParameter(const std::vector<std::string>& params, const std::string& name) {
  std::string digits = textParameter(params, name);
  // A leading minus is removed before the digit check, so "-12" gives -12, while "-" alone, "1.5"
  // or "+3" give 0; nine digits keep stoll far from overflow.
  bool negative = digits.starts_with("-");
  if (negative) digits.erase(0, 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return negative ? -std::stoll(digits) : std::stoll(digits);
}

std::string resizeListener(const std::string& drawingFunction) {
  // The typeof check lets a resize that comes before the frame's script has defined its drawing
  // function pass without a script error.
  return "resize=function resize(sender, width, height, oldWidth, oldHeight, eOpts)\n{\n"
         "  if (typeof " + drawingFunction + " === \"function\") " + drawingFunction + "();\n}";
}

}  // namespace

TColor HtmlToColor(const std::string& text, TColor aDefault) {
  // A text without a leading '#', the empty text included, stays "clNone" and so yields clNone
  // rather than aDefault.
  std::string colorText = "clNone";
  if (!text.empty() && text[0] == '#')
    colorText = "$" + pairAt(text, 6) + pairAt(text, 4) + pairAt(text, 2);
  TColor color;
  return stringToColor(colorText, color) ? color : aDefault;
}

// featuredQuery reads active, untrashed stories with type_id 1 in storyindex order; the ticker
// falls back to ticker_id where tickerindex ties, so items at equal places keep a fixed order.
TMainForm::TMainForm()
    : TWebForm("MainForm"),
      featuredQuery(MainModule().sqldb, "featuredQuery",
                    {"select title, frontimg_url, storyindex", "from story", "where type_id=1",
                     "and active=1 and trashed_at is null", "order by storyindex;"},
                    {"title", "frontimg_url", "storyindex"}),
      menuQuery(MainModule().sqldb, "menuQuery",
                {"select title, menuindex", "from menu", "where menutype_id=1", "order by menuindex;"},
                {"title", "menuindex"}),
      tickerQuery(MainModule().sqldb, "tickerQuery",
                  {"select label, value, changepct, headline", "from ticker", "order by tickerindex, ticker_id;"},
                  {"label", "value", "changepct", "headline"}) {
  // The front page's own reads are the same for every session while the content stays the same.
  featuredQuery.setSharedRead();
  menuQuery.setSharedRead();
  tickerQuery.setSharedRead();
  setFormCaption("MainForm");
  setClientWidth(1443);
  setClientHeight(1054);

  panTop = new TWebPanel(this, "panTop");
  panTop->setAlign(TAlign::alTop);
  panTop->setBounds(0, 0, 1443, 25);

  panHeader = new TWebPanel(this, "panHeader");
  panHeader->setAlign(TAlign::alTop);
  panHeader->setBounds(0, 25, 1443, 80);
  panHeader->setColor(clWhite);
  panHeader->setLandmark(TLandmark::lmBanner);
  headerFrame = new TWebHTMLFrame(panHeader, "headerFrame");
  headerFrame->setAlign(TAlign::alClient);
  headerFrame->setBounds(0, 0, 1443, 80);
  // The header, menu, featured and ticker frames each redraw through their own script's resize
  // function when the browser resizes them.
  headerFrame->setClientEvents({resizeListener("resizeHeaderCanvas")});

  menuFrame = new TWebHTMLFrame(this, "menuFrame");
  menuFrame->setAlign(TAlign::alTop);
  menuFrame->setBounds(0, 105, 1443, 33);
  menuFrame->setLandmark(TLandmark::lmNavigation);
  menuFrame->setClientEvents({resizeListener("resizeMenuCanvas")});
  menuFrame->OnAjaxEvent = [this](TControl* sender, const std::string& name, const std::vector<std::string>& params) {
    menuFrameAjaxEvent(sender, name, params);
  };

  panMain = new TWebPanel(this, "panMain");
  panMain->setAlign(TAlign::alClient);
  panMain->setBounds(0, 138, 1443, 916);
  panMain->setColor(clWhite);
  panMain->setLandmark(TLandmark::lmMain);

  panLeft = new TWebPanel(panMain, "panLeft");
  panLeft->setAlign(TAlign::alLeft);
  panLeft->setBounds(0, 0, 81, 916);
  panLeft->setColor(clWhite);
  // A click on the left margin runs the same handler as the /edit address.
  panLeft->OnClick = [this](TControl* sender) { btnSearchClick(sender); };

  panRight = new TWebPanel(panMain, "panRight");
  panRight->setAlign(TAlign::alRight);
  panRight->setBounds(1320, 0, 123, 916);
  panRight->setColor(clWhite);

  panStory = new TWebPanel(panMain, "panStory");
  panStory->setAlign(TAlign::alClient);
  panStory->setBounds(81, 0, 1239, 916);
  panStory->setColor(clWhite);
  // Both a click on the story panel and the Back button return to the front page and set the
  // address to "/".
  panStory->OnClick = [this](TControl* sender) { panStoryClick(sender); };

  btnStoryBack = new TWebSpeedButton(panStory, "btnStoryBack");
  btnStoryBack->setAlign(TAlign::alTop);
  btnStoryBack->setBounds(0, 0, 1239, 32);
  btnStoryBack->setCaption("\u2039 Back to the front page");
  btnStoryBack->OnClick = [this](TControl* sender) { panStoryClick(sender); };

  storyFrame = new TWebHTMLFrame(panStory, "storyFrame");
  storyFrame->setAlign(TAlign::alClient);
  storyFrame->setBounds(0, 32, 1239, 884);

  panFront = new TWebPanel(panMain, "panFront");
  panFront->setAlign(TAlign::alClient);
  panFront->setBounds(81, 0, 1239, 916);
  panFront->setColor(clWhite);

  panBreaking = new TWebPanel(panFront, "panBreaking");
  panBreaking->setAlign(TAlign::alTop);
  panBreaking->setBounds(0, 0, 1239, 66);
  panBreaking->setColor(clWhite);

  Panel3 = new TWebPanel(panBreaking, "Panel3");
  Panel3->setAlign(TAlign::alTop);
  Panel3->setBounds(0, 0, 1239, 16);
  Panel3->setColor(clWhite);
  Panel3->setAlignment(TAlignment::taLeftJustify);
  Panel3->setFont("", -16, clWhite);

  panBreaking1 = new TWebPanel(panBreaking, "panBreaking1");
  panBreaking1->setAlign(TAlign::alLeft);
  panBreaking1->setBounds(0, 16, 161, 50);
  panBreaking1->setColor(clWhite);
  panBreaking1->setFont("Arial", -16, clWhite);

  panBreakingTitle = new TWebPanel(panBreaking1, "panBreakingTitle");
  panBreakingTitle->setBounds(16, -4, 158, 50);
  panBreakingTitle->setColor(kAlertRedDark);
  panBreakingTitle->setCaption("BREAKING NEWS");
  panBreakingTitle->setFont("Arial", -16, clWhite);

  panBreakingText = new TWebPanel(panBreaking, "panBreakingText");
  panBreakingText->setAlign(TAlign::alClient);
  panBreakingText->setBounds(161, 16, 1078, 50);
  panBreakingText->setColor(kAlertRed);
  panBreakingText->setAlignment(TAlignment::taLeftJustify);
  panBreakingText->setFont("Arial", -16, clWhite);

  panFeatured = new TWebPanel(panFront, "panFeatured");
  panFeatured->setAlign(TAlign::alTop);
  panFeatured->setBounds(0, 66, 1239, 300);
  panFeatured->setColor(clWhite);

  ftFrame = new TWebHTMLFrame(panFeatured, "ftFrame");
  ftFrame->setBounds(6, 2, 930, 270);
  ftFrame->setClientEvents({resizeListener("resizeFtCanvas")});
  ftFrame->OnAjaxEvent = [this](TControl* sender, const std::string& name, const std::vector<std::string>& params) {
    ftFrameAjaxEvent(sender, name, params);
  };

  ftLinks = new TWebHTMLFrame(panFeatured, "ftLinks");
  // Has no size and is hidden from assistive reading: it only carries the courierFtPaths script
  // that loadFTSection writes.
  ftLinks->setBounds(0, 0, 0, 0);
  ftLinks->setAccessible(false);

  panFrontTop = new TWebPanel(panFeatured, "panFrontTop");
  panFrontTop->setBounds(956, 6, 270, 268);
  panFrontTop->setBorderStyle(TBorderStyle::ubsSingle);
  panFrontTop->setColor(clWhite);

  Panel1 = new TWebPanel(panFrontTop, "Panel1");
  Panel1->setBounds(8, 6, 59, 29);
  Panel1->setColor(kAlertRed);
  Panel1->setCaption("VIRAL");
  Panel1->setFont("Arial", -13, clWhite, true);

  Image1 = new TWebImage(panFrontTop, "Image1");
  Image1->setBounds(16, 76, 246, 157);

  // Fills the box beside the featured frame; showLayoutAids shows it only while the layout aids
  // are hidden.
  readsFrame = new TWebHTMLFrame(panFrontTop, "readsFrame");
  readsFrame->setAlign(TAlign::alClient);
  readsFrame->setBounds(0, 0, 270, 268);

  panTicker = new TWebPanel(panFront, "panTicker");
  panTicker->setAlign(TAlign::alTop);
  panTicker->setBounds(0, 366, 1239, 30);
  panTicker->setColor(clWhite);

  tickerFrame = new TWebHTMLFrame(panTicker, "tickerFrame");
  tickerFrame->setAlign(TAlign::alClient);
  tickerFrame->setBounds(0, 0, 1239, 30);
  tickerFrame->setClientEvents({resizeListener("resizeTickerCanvas")});

  // The rest of the front column below the ticker: the top section's lists scroll in it.
  panTopSection = new TWebPanel(panFront, "panTopSection");
  panTopSection->setAlign(TAlign::alClient);
  panTopSection->setBounds(0, 396, 1239, 68);
  panTopSection->setColor(clWhite);
  topFrame = new TWebHTMLFrame(panTopSection, "topFrame");
  topFrame->setAlign(TAlign::alClient);
  topFrame->setBounds(0, 0, 1239, 68);

  Label1 = new TWebLabel(panFront, "Label1");
  Label1->setBounds(32, 344, 38, 19);
  Label1->setCaption("News");
  Label1->setFontHeight(-16);

  Label2 = new TWebLabel(panFront, "Label2");
  Label2->setBounds(440, 344, 31, 19);
  Label2->setCaption("USA");
  Label2->setFontHeight(-16);

  Label3 = new TWebLabel(panFront, "Label3");
  Label3->setBounds(808, 344, 20, 19);
  Label3->setCaption("UK");
  Label3->setFontHeight(-16);

  Memo1 = new TWebMemo(panFront, "Memo1");
  Memo1->setBounds(6, 477, 579, 281);
  Memo1->setText("Memo1");
  // The ticker's script as text, for the eye of whoever works on the page, not for readers.
  Memo1->setAccessible(false);

  OnShow = [this](TControl* sender) { FormShow(sender); };
  OnScreenResize = [this](TControl* sender, int w, int h) { FormScreenResize(sender, w, h); };
  OnNavigate = [this](TControl* sender, const std::string& path) { FormNavigate(sender, path); };
  // A refresh from the browser reads setup and content again and updates the frames in place.
  OnRefresh = [this](TControl*) { refresh(); };
  buildEditControls();
}

void TMainForm::FormShow(TControl* Sender) {
  // Content is filled before the panels are switched and the start path is handled, so a story
  // opened from the address lands in a filled page.
  showContent();
  panFront->setVisible(true);
  panStory->setVisible(false);
  // A browser that started at a story's address opens that story.
  if (Session::current().pagePath != "/") showPath(Session::current().pagePath);
  showEditControls();
}

void TMainForm::FormScreenResize(TControl* Sender, int AWidth, int AHeight) {
  updateInterface(AWidth);
}

void TMainForm::updateInterface(int W) {
  // Example: with siteWidth 1200 on a 1443-wide screen, F is 1160, each margin round(283 / 2) =
  // 142, the featured frame 850 wide and the box 274 wide at left 885. At 800 wide F is 760 and
  // the frame would be round(571.4) = 571, but the compact branch below widens it to 760 and hides
  // the box.
  const int sw = MainModule().curTheme.siteWidth;
  int F;
  // Wider than the site, the front column keeps the site width less 40 and the margins share what
  // is left; narrower, the column takes the screen less 40 and each margin is 20.
  if (W > sw) {
    F = sw - 40;
    panFront->setWidth(F);
    panLeft->setWidth(roundHalfEven((W - F) / 2.0));
    panRight->setWidth(roundHalfEven((W - F) / 2.0));
    ftFrame->setWidth(sw - 350);
    panFrontTop->setWidth(F - ftFrame->Width() - 36);
    panFrontTop->setLeft(ftFrame->Width() + 35);
  } else {
    F = W - 40;
    panFront->setWidth(F);
    panLeft->setWidth(20);
    panRight->setWidth(20);
    ftFrame->setWidth(roundHalfEven(F / 1.33));
    panFrontTop->setWidth(F - ftFrame->Width() - 20);
    panFrontTop->setLeft(ftFrame->Width() + 20);
  }

  // Up to 864 wide the header is shorter, and the top strip, the menu and the box beside the
  // featured frame are hidden, the featured frame taking the whole column.
  if (W > 864) {
    panHeader->setHeight(80);
    panTop->setVisible(true);
    menuFrame->setVisible(true);
    panFrontTop->setVisible(true);
  } else {
    panHeader->setHeight(50);
    panTop->setVisible(false);
    menuFrame->setVisible(false);
    panFrontTop->setVisible(false);
    ftFrame->setWidth(F);
  }

  panFrontTop->setTop(15);
  ftFrame->setTop(15);
  ftFrame->setLeft(0);
  // The edit controls are placed last, from the final screen and column widths.
  placeEditControls(W, F);
}

void TMainForm::showLayoutAids(bool show) {
  // The aids are the placeholder memo, labels, badge and picture; readsFrame takes their place
  // when they are hidden.
  for (TControl* aid : std::initializer_list<TControl*>{Memo1, Label1, Label2, Label3, Panel1, Image1})
    aid->setVisible(show);
  // Without its badge and picture the box beside the featured frame holds the most read.
  panFrontTop->setBorderStyle(show ? TBorderStyle::ubsSingle : TBorderStyle::ubsNone);
  readsFrame->setVisible(!show);
}

void TMainForm::loadHeader() {
  TMainModule& module = MainModule();
  TStringList hList;
  hList.push_back("headerBgCol = " + scriptString(module.curTheme.headerBgCol) + ";");
  hList.push_back("sloganFont = " + scriptString(module.curTheme.sloganFont) + ";");
  hList.push_back("sloganText = " + scriptString(module.siteSlogan) + ";");
  hList.push_back("imgLogo80.src =" + scriptString(module.curTheme.imgLogo80Url) + ";");
  hList.push_back("imgLogo50.src =" + scriptString(module.curTheme.imgLogo50Url) + ";");
  // The values end by calling the drawing function and closing the script element; fillFrame
  // updates the frame in place during a refresh and replaces its content otherwise.
  fillFrame(headerFrame, module.headerPageScript, textOf(hList) + "resizeHeaderCanvas();</script>");
}

void TMainForm::loadMainMenu() {
  TMainModule& module = MainModule();
  TStringList mList;
  mList.push_back("menuBgCol = " + scriptString(module.curTheme.menuBgCol) + ";");
  mList.push_back("menuLineCol = " + scriptString(module.curTheme.menuLineCol) + ";");
  mList.push_back("menuTextCol = " + scriptString(module.curTheme.menuTextCol) + ";");
  mList.push_back("menuHoverCol = " + scriptString(module.curTheme.menuHoverCol) + ";");
  mList.push_back("menuFont = " + scriptString(module.curTheme.menuFont) + ";");
  // getMenuData is written as a function that fills mText and is closed by the "};" passed below;
  // each item carries its menuindex as id, and a NULL index is written as null.
  mList.push_back("function getMenuData(){mText = [];");
  // Closed and opened again so each load reads the current menu; it is closed once more after the
  // loop.
  if (menuQuery.isOpen()) menuQuery.close();
  menuQuery.open();
  for (menuQuery.first(); !menuQuery.eof(); menuQuery.next())
    mList.push_back("mText.push({ id: " + integerOf(menuQuery.fieldByName("menuindex")) +
                    ", title:" + scriptString(menuQuery.fieldByName("title").asString()) + "});");
  menuQuery.close();
  fillFrame(menuFrame, module.menuPageScript, textOf(mList) + "};resizeMenuCanvas();</script>");
}

void TMainForm::loadBreakingNews() {
  const std::string& line = MainModule().breakingNews;
  // Panel3 takes the line as plain text; the strip takes it as HTML, so it is escaped there and
  // any markup in the line shows as text.
  Panel3->setCaption("  " + line);
  panBreakingText->setCaptionHtml("&nbsp;&nbsp;&nbsp;" + htmlEscape(line));
}

void TMainForm::loadTicker() {
  TMainModule& module = MainModule();
  TStringList tList;
  tList.push_back("<script>");
  tList.push_back("courierTicker.items = [];");
  if (tickerQuery.isOpen()) tickerQuery.close();
  tickerQuery.open();
  for (tickerQuery.first(); !tickerQuery.eof(); tickerQuery.next()) {
    const std::string headline = tickerQuery.fieldByName("headline").asString();
    const data::Field change = tickerQuery.fieldByName("changepct");
    // A row with a headline becomes a text item whose label, value and change are ignored;
    // otherwise it is a figure whose missing change is written as 0 and whose present change goes
    // into the script unquoted.
    if (!headline.empty())
      tList.push_back("courierTicker.items.push({ text: " + scriptString(headline) + " });");
    else
      tList.push_back("courierTicker.items.push({ label: " + scriptString(tickerQuery.fieldByName("label").asString()) +
                      ", value: " + scriptString(tickerQuery.fieldByName("value").asString()) +
                      ", change: " + (change.isNull() ? std::string("0") : change.asString()) + " });");
  }
  tickerQuery.close();
  fillFrame(tickerFrame, module.tickerPageScript, textOf(tList) + "resizeTickerCanvas();</script>");
  Memo1->setText(module.tickerPageScript, "resizeTickerCanvas();</script>");
}

void TMainForm::loadFTSection() {
  TStringList jsArray;
  jsArray.push_back(" function getFTData(){fText = [];");
  // Opened only when not already open; it is closed at the end of this method, so each call reads
  // it afresh.
  if (!featuredQuery.isOpen()) featuredQuery.open();
  // The browser names a featured story by its place and its slot in fText; the slot finds
  // its id here, also when stories share a place or have none.
  std::vector<reader::Story> featured = reader::loadFeatured(MainModule().sqldb);
  // taken keeps two rows with the same title and place from both claiming the first matching
  // story; a row that matches no story keeps id 0.
  std::vector<bool> taken(featured.size(), false);
  featuredIds_.clear();
  featuredPlaces_.clear();
  for (featuredQuery.first(); !featuredQuery.eof(); featuredQuery.next()) {
    const std::string title = featuredQuery.fieldByName("title").asString();
    const std::string place = integerOf(featuredQuery.fieldByName("storyindex"));
    long long id = 0;
    // Example: two rows titled "Storm" at place 3 take the first and then the second loaded story
    // with that title and place.
    for (std::size_t i = 0; i < featured.size() && id == 0; ++i)
      if (!taken[i] && featured[i].title == title && featured[i].storyIndex == place) {
        taken[i] = true;
        id = featured[i].id;
      }
    // featuredIds_ and featuredPlaces_ stay parallel to fText: index i is slot i in the browser.
    featuredIds_.push_back(id);
    featuredPlaces_.push_back(place);
  }
  // A second pass over the same rows writes fText in the order the slots were just recorded.
  for (featuredQuery.first(); !featuredQuery.eof(); featuredQuery.next())
    jsArray.push_back("fText.push({ id: " + integerOf(featuredQuery.fieldByName("storyindex")) +
                      ", title:" + scriptString(featuredQuery.fieldByName("title").asString()) +
                      ", imgsrc: " + frontImageValue(featuredQuery.fieldByName("frontimg_url").asString()) +
                      ", img:\"\"});");
  featuredQuery.close();
  fillFrame(ftFrame, MainModule().ftPageScript, textOf(jsArray) + "};resizeFtCanvas();</script>");
  // The top section is loaded here so it follows the featured stories just read.
  loadTopSection();
  std::string paths;
  for (long long id : featuredIds_)
    paths += (paths.empty() ? "" : ",") + (id > 0 ? scriptString(reader::storyPath(id)) : std::string("null"));
  fillFrame(ftLinks, "<script>courierFtPaths = [" + paths +
                   "]; if (typeof resizeFtCanvas === \"function\") resizeFtCanvas();</script>");
  // Visible only while the layout aids are hidden; showContent sets that before calling this.
  if (readsFrame->Visible()) loadMostRead();
}

void TMainForm::panStoryClick(TControl* Sender) { showFront(true); }

void TMainForm::menuFrameAjaxEvent(TControl* Sender, const std::string& EventName,
                                   const std::vector<std::string>& Params) {
  // Only the mainMenu event is handled; a missing or malformed menuID reads as 0.
  if (EventName != "mainMenu") return;
  const long long place = integerParameter(Params, "menuID");
  // A section is a page of its own; Home is the front page.
  for (const reader::Section& section : reader::loadSections(MainModule().sqldb)) {
    if (section.place != place) continue;
    // Home leaves the loop for the front page; a place that no section holds also ends at the
    // front page.
    if (section.home) break;
    // The browser leaves this page for the section's own address.
    AddJS("window.location.assign(" + scriptString(reader::sectionPath(section)) + ");");
    return;
  }
  showFront(true);
}

void TMainForm::ftFrameAjaxEvent(TControl* Sender, const std::string& EventName,
                                 const std::vector<std::string>& Params) {
  if (EventName != "ftSection") return;
  // The place as fText wrote it: digits, or "null" for a story without one.
  const std::string place = textParameter(Params, "storyID");
  const long long slot = integerParameter(Params, "slot");
  // The slot names the story when it holds the place the browser gave; else the first
  // story at that place.
  long long id = 0;
  // The slot is used only when it is in range and its recorded place matches the one sent; a
  // missing slot reads as 0 and is checked like any other.
  if (slot >= 0 && static_cast<std::size_t>(slot) < featuredIds_.size() && featuredPlaces_[slot] == place)
    id = featuredIds_[slot];
  // Falls back to the first story at that place; a place nobody holds leaves id 0, which openStory
  // shows as not found.
  for (std::size_t i = 0; i < featuredIds_.size() && id == 0; ++i)
    if (featuredPlaces_[i] == place) id = featuredIds_[i];
  openStory(id, true);
}

void TMainForm::FormNavigate(TControl* Sender, const std::string& Path) { showPath(Path); }

void TMainForm::showPath(const std::string& path) {
  // "/" shows the front page, and "/edit" also runs the left margin's click handler; neither
  // changes the address.
  if (path == "/") return showFront(false);
  if (path == "/edit") {
    showFront(false);
    return btnSearchClick(nullptr);
  }
  // Any other path opens the story whose id it names, or the not-found panel when no id can be
  // read from it.
  openStory(reader::storyIdFromPath(path).value_or(0), false);
}

void TMainForm::showFront(bool showAddress) {
  panFront->setVisible(true);
  panStory->setVisible(false);
  // refresh reopens a story only for a nonzero id, so clearing it keeps the front page showing.
  shownStoryId_ = 0;
  showEditControls();
  // Only user actions set the address; navigation from the browser passes false so the address it
  // already shows stays.
  if (showAddress) Session::current().setAddress("/", MainModule().siteName);
}

TMainForm* MainForm() { return Session::current().formInstance<TMainForm>(); }
