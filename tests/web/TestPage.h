#pragma once
// The test site of the page framework: a session module, a main page with one control of
// each kind, two levels of modal windows and a page whose construction fails. Used by the
// framework's tests and by quorvel_testserver, which the browser tests drive.

#include <memory>
#include <string>

#include "data/Query.h"
#include "web/Form.h"
#include "web/ServerModule.h"
#include "web/Session.h"

namespace testsite {

class TTestModule : public web::TWebMainModule {
public:
  // With a database the grid shows the rows of a two-row query; without, it stays empty.
  explicit TTestModule(bool withDatabase);
  std::unique_ptr<data::Connection> connection;
  std::unique_ptr<data::Query> numbersQuery;
  std::unique_ptr<data::DataSource> numbersSource;
};

class TTestPage : public web::TWebForm {
public:
  TTestPage();
  web::TWebPanel *panTop, *panLeft, *panClient, *panBottom;
  web::TWebSpeedButton *sbMessage, *sbScript, *sbThrow, *sbOpenWindow, *sbUpload, *sbEcho,
      *sbFrameAgain, *sbPicture, *sbGridClose, *sbHidden, *sbDisabled;
  web::TWebLabel *lblName, *lblStatus;
  web::TWebEdit* edName;
  web::TWebMemo* meNotes;
  web::TWebCheckBox* cbAgree;
  web::TWebComboBox* cbColour;
  web::TWebImage* imgPicture;
  web::TWebPageControl* pcTabs;
  web::TWebTabSheet *tsGrid, *tsFrame;
  web::TWebDBGrid* grdNumbers;
  web::TWebHTMLFrame* frmHtml;
  web::TWebFileUpload* upFile;

  int shows = 0;
  int resizes = 0;

private:
  void FormShow(web::TControl* sender);
  void FormScreenResize(web::TControl* sender, int width, int height);
  void sbEchoClick(web::TControl* sender);
  void sbOpenWindowClick(web::TControl* sender);
  void frmHtmlAjaxEvent(web::TControl* sender, const std::string& eventName,
                        const std::vector<std::string>& params);
  void upFileCompleted(web::TControl* sender, web::UploadedFile& file);
};

class TTestWindow : public web::TWebForm {
public:
  TTestWindow();
  web::TWebLabel* lblWindow;
  web::TWebEdit* edWindow;
  web::TWebSpeedButton *sbOk, *sbCancel, *sbNested;
  int closes = 0;
};

class TTestWindow2 : public web::TWebForm {
public:
  TTestWindow2();
  web::TWebSpeedButton* sbOk2;
};

// A page that cannot be built: its construction throws.
class TBrokenPage : public web::TWebForm {
public:
  TBrokenPage();
};

TTestPage* TestPage();
TTestWindow* TestWindow();
TTestWindow2* TestWindow2();

// The server module of the test site.
class TTestServerModule : public web::TWebServerModule {
public:
  TTestServerModule();
  bool withDatabase = false;
  bool brokenModule = false;  // the session module's construction throws
  bool brokenPage = false;    // the main page's construction throws
  bool brokenShow = false;    // the main page's show handler throws after its script
};

// The picture that sbPicture loads, as the bytes of a PNG file.
std::string testPicturePng();
// Text of the message the page's upload handler shows.
std::string uploadMessage(const std::string& name, std::size_t size);

}  // namespace testsite
