// The framework's test site. Control names are stable: the browser tests of the runtime
// (tests/browser) find them by their ids.
//
// MainForm (the main page, TTestPage), OnShow sets lblStatus to "Shown 1" and runs the
// script "window.testPageShown = (window.testPageShown || 0) + 1"; OnScreenResize sets
// lblStatus to "Size WxH".
//   panTop        panel, top, 48 high, HTML caption "<b>Quorvel</b>&nbsp;test page"
//     sbMessage     button "Message": message "Hello from the server"
//     sbScript      button "Script": script "document.title = 'script ran'"
//     sbThrow       button "Throw": message "Before the error", then the handler throws
//                   "Test failure: the handler threw"
//     sbOpenWindow  button "Window": opens TestWindow modally; its callback shows the message
//                   "TestWindow closed with N" (N the modal result)
//     sbUpload      button "Upload": opens the upload dialog of upFile
//     sbEcho        button "Echo": message "name=<edName>|notes=<meNotes>|agree=<0|1>|
//                   colour=<cbColour index>|tab=<pcTabs index>|row=<grid row>"
//     sbFrameAgain  button "Frame again": sets the HTML of frmHtml again
//     sbPicture     button "Picture": loads files/picture.png into imgPicture
//     sbGridClose   button "Close grid": empties the grid's table (its rows go)
//     sbHidden      button, not visible, OnClick shows "hidden clicked"
//     sbDisabled    button, disabled, OnClick shows "disabled clicked"
//   panBottom     panel, bottom, 28 high, OnClick shows "panel clicked"
//     lblStatus     label, OnClick shows "label clicked"
//   panLeft       panel, left, 260 wide, single border
//     lblName       label "Name:"
//     edName        edit
//     meNotes       memo
//     cbAgree       check box "I agree"
//     cbColour      drop-down list: Red, Green, Blue (none chosen)
//     imgPicture    image, empty
//   panClient     panel, client
//     pcTabs        page control, client
//       tsGrid        tab sheet "  Numbers  "
//         grdNumbers    grid, client, column n "Number", on the module's table `numbers`
//                       (in memory): rows 1 and 2 when the server module says withRows
//       tsFrame       tab sheet "Frame"
//         frmHtml       HTML frame, client. Its HTML holds <div id="frame-out"> and a
//                       script counting runs in window.frameRuns and writing
//                       "frame script ran N" into the div. Client event resize stores
//                       [width, height] in window.frameSize. OnAjaxEvent shows the message
//                       "ajax <event>: <param>, <param>...".
//   upFile        upload control; OnCompleted shows "Uploaded <name>, <size> bytes"
//
// TestWindow (TTestWindow, caption "Test window", client 400 x 180), OnShow sets lblWindow
// to "Window shown"; OnClose counts closes.
//   lblWindow, edWindow (edit), sbOk "OK" (modal result 1), sbCancel "Cancel" (2),
//   sbNested "Nested": opens TestWindow2, whose callback shows "TestWindow2 closed with N".
// TestWindow2 (TTestWindow2, caption "Second window", client 300 x 120): sbOk2 "OK" (1).

#include "tests/web/TestPage.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace testsite {

using namespace web;

namespace {
TTestServerModule* serverModule = nullptr;

const char* kFrameHtml =
    "<div id=\"frame-out\" style=\"padding:8px\">frame</div>"
    "<script>window.frameRuns = (window.frameRuns || 0) + 1;"
    "document.getElementById('frame-out').textContent = 'frame script ran ' + window.frameRuns;"
    "</script>";

TWebSpeedButton* button(TControl* parent, const char* name, const char* caption, int left) {
  auto* b = new TWebSpeedButton(parent, name);
  b->setBounds(left, 8, 92, 32);
  b->setCaption(caption);
  b->setColor(clWindow);
  b->setFont("Arial", -13, clBlack);
  return b;
}
}  // namespace

std::string uploadMessage(const std::string& name, std::size_t size) {
  return "Uploaded " + name + ", " + std::to_string(size) + " bytes";
}

TTestTable::TTestTable(std::string name, std::vector<Column> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {}

void TTestTable::setColumns(std::vector<Column> columns) {
  columns_ = std::move(columns);
  ++version_;
}

void TTestTable::setRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  current_ = 0;
  ++version_;
}

std::vector<std::string> TTestTable::columnNames() const {
  std::vector<std::string> names;
  for (const Column& column : columns_) names.push_back(column.name);
  return names;
}

std::size_t TTestTable::columnOf(const std::string& name) const {
  auto found = std::find_if(columns_.begin(), columns_.end(), [&](const Column& column) {
    return strcasecmp(column.name.c_str(), name.c_str()) == 0;
  });
  if (found == columns_.end()) throw std::runtime_error(name_ + ": Field '" + name + "' not found");
  return static_cast<std::size_t>(found - columns_.begin());
}

bool TTestTable::isDateTime(std::size_t column) const {
  return column < columns_.size() && columns_[column].dateTime;
}

std::optional<std::string> TTestTable::cell(std::size_t row, std::size_t column) const {
  ++cellsRead;
  if (row >= rows_.size() || column >= rows_[row].size()) return std::nullopt;
  return rows_[row][column];
}

void TTestTable::moveTo(std::size_t row) {
  std::size_t last = rows_.empty() ? 0 : rows_.size() - 1;
  if (std::min(row, last) == current_) return;
  current_ = std::min(row, last);
  ++version_;
}

TTestModule::TTestModule(bool withRows) {
  suppressContextMenu = false;
  if (withRows) numbers.setRows({{"1"}, {"2"}});
}

TTestPage::TTestPage() : TWebForm("MainForm") {
  setFormCaption("MainForm");
  setClientWidth(1000);
  setClientHeight(700);
  setColor(0xF4F0EC);

  panTop = new TWebPanel(this, "panTop");
  panTop->setAlign(TAlign::alTop);
  panTop->setHeight(48);
  panTop->setColor(0x804000);
  panTop->setFont("Arial", -14, clWhite, true);
  panTop->setCaptionHtml("<b>Quorvel</b>&nbsp;test page");
  panTop->setAlignment(TAlignment::taRightJustify);
  sbMessage = button(panTop, "sbMessage", "Message", 8);
  sbScript = button(panTop, "sbScript", "Script", 104);
  sbThrow = button(panTop, "sbThrow", "Throw", 200);
  sbOpenWindow = button(panTop, "sbOpenWindow", "Window", 296);
  sbUpload = button(panTop, "sbUpload", "Upload", 392);
  sbEcho = button(panTop, "sbEcho", "Echo", 488);
  sbFrameAgain = button(panTop, "sbFrameAgain", "Frame again", 584);
  sbPicture = button(panTop, "sbPicture", "Picture", 680);
  sbGridClose = button(panTop, "sbGridClose", "Close grid", 776);
  sbHidden = button(panTop, "sbHidden", "Hidden", 872);
  sbHidden->setVisible(false);
  sbDisabled = button(panTop, "sbDisabled", "Disabled", 872);
  sbDisabled->setEnabled(false);

  panBottom = new TWebPanel(this, "panBottom");
  panBottom->setAlign(TAlign::alBottom);
  panBottom->setHeight(28);
  panBottom->setColor(0xE0E0E0);
  lblStatus = new TWebLabel(panBottom, "lblStatus");
  lblStatus->setBounds(8, 6, 400, 16);
  lblStatus->setFont("Arial", -12, clBlack);

  panLeft = new TWebPanel(this, "panLeft");
  panLeft->setAlign(TAlign::alLeft);
  panLeft->setWidth(260);
  panLeft->setBorderStyle(TBorderStyle::ubsSingle);
  lblName = new TWebLabel(panLeft, "lblName");
  lblName->setBounds(12, 12, 200, 18);
  lblName->setCaption("Name:");
  edName = new TWebEdit(panLeft, "edName");
  edName->setBounds(12, 34, 230, 24);
  meNotes = new TWebMemo(panLeft, "meNotes");
  meNotes->setBounds(12, 66, 230, 80);
  cbAgree = new TWebCheckBox(panLeft, "cbAgree");
  cbAgree->setBounds(12, 154, 230, 20);
  cbAgree->setCaption("I agree");
  cbColour = new TWebComboBox(panLeft, "cbColour");
  cbColour->setBounds(12, 182, 230, 24);
  cbColour->setItems({"Red", "Green", "Blue"});
  imgPicture = new TWebImage(panLeft, "imgPicture");
  imgPicture->setBounds(12, 216, 64, 64);

  panClient = new TWebPanel(this, "panClient");
  panClient->setAlign(TAlign::alClient);
  pcTabs = new TWebPageControl(panClient, "pcTabs");
  pcTabs->setAlign(TAlign::alClient);
  tsGrid = new TWebTabSheet(pcTabs, "tsGrid", "  Numbers  ");
  grdNumbers = new TWebDBGrid(tsGrid, "grdNumbers");
  grdNumbers->setAlign(TAlign::alClient);
  grdNumbers->Columns = {{"n", "Number", 80, TAlignment::taRightJustify}};
  tsFrame = new TWebTabSheet(pcTabs, "tsFrame", "Frame");
  frmHtml = new TWebHTMLFrame(tsFrame, "frmHtml");
  frmHtml->setAlign(TAlign::alClient);
  frmHtml->setClientEvents(
      {"resize=function resize(sender, width, height, oldWidth, oldHeight, eOpts){"
       "window.frameSize = [width, height];}"});

  upFile = new TWebFileUpload(this, "upFile");

  OnShow = [this](TControl* s) { FormShow(s); };
  OnScreenResize = [this](TControl* s, int w, int h) { FormScreenResize(s, w, h); };
  sbMessage->OnClick = [](TControl*) { ShowMessage("Hello from the server"); };
  sbScript->OnClick = [](TControl*) { AddJS("document.title = 'script ran'"); };
  sbThrow->OnClick = [](TControl*) {
    ShowMessage("Before the error");
    throw std::runtime_error("Test failure: the handler threw");
  };
  sbOpenWindow->OnClick = [this](TControl* s) { sbOpenWindowClick(s); };
  sbUpload->OnClick = [this](TControl*) { upFile->Execute(); };
  sbEcho->OnClick = [this](TControl* s) { sbEchoClick(s); };
  sbFrameAgain->OnClick = [this](TControl*) { frmHtml->setHTML(kFrameHtml); };
  sbPicture->OnClick = [this](TControl*) {
    imgPicture->loadFromFile(serverModule->StartPath + serverModule->FilesFolder + "picture.png");
  };
  sbGridClose->OnClick = [](TControl*) { Session::current().moduleAs<TTestModule>().numbers.setRows({}); };
  sbHidden->OnClick = [](TControl*) { ShowMessage("hidden clicked"); };
  sbDisabled->OnClick = [](TControl*) { ShowMessage("disabled clicked"); };
  panBottom->OnClick = [](TControl*) { ShowMessage("panel clicked"); };
  lblStatus->OnClick = [](TControl*) { ShowMessage("label clicked"); };
  frmHtml->OnAjaxEvent = [this](TControl* s, const std::string& e, const std::vector<std::string>& p) {
    frmHtmlAjaxEvent(s, e, p);
  };
  upFile->OnCompleted = [this](TControl* s, UploadedFile& f) { upFileCompleted(s, f); };
}

void TTestPage::FormShow(TControl*) {
  ++shows;
  grdNumbers->DataSource = &Session::current().moduleAs<TTestModule>().numbers;
  frmHtml->setHTML(kFrameHtml);
  lblStatus->setCaption("Shown " + std::to_string(shows));
  AddJS("window.testPageShown = (window.testPageShown || 0) + 1");
  if (serverModule->brokenShow) throw std::runtime_error("The show handler failed");
}

void TTestPage::FormScreenResize(TControl*, int width, int height) {
  ++resizes;
  lblStatus->setCaption("Size " + std::to_string(width) + "x" + std::to_string(height));
}

void TTestPage::sbEchoClick(TControl*) {
  const TTestTable& numbers = Session::current().moduleAs<TTestModule>().numbers;
  std::string row = numbers.cell(numbers.currentRow(), numbers.columnOf("n")).value_or("");
  ShowMessage("name=" + edName->Text() + "|notes=" + meNotes->Text() +
              "|agree=" + (cbAgree->Checked() ? "1" : "0") +
              "|colour=" + std::to_string(cbColour->ItemIndex()) +
              "|tab=" + std::to_string(pcTabs->ActivePageIndex()) + "|row=" + row);
}

void TTestPage::sbOpenWindowClick(TControl*) {
  TestWindow()->ShowModal([](TWebForm*, int result) {
    ShowMessage("TestWindow closed with " + std::to_string(result));
  });
}

void TTestPage::frmHtmlAjaxEvent(TControl*, const std::string& eventName,
                                 const std::vector<std::string>& params) {
  std::string text = "ajax " + eventName + ":";
  for (std::size_t i = 0; i < params.size(); ++i) text += (i ? ", " : " ") + params[i];
  ShowMessage(text);
}

void TTestPage::upFileCompleted(TControl*, UploadedFile& file) {
  std::size_t size = 0;
  char buffer[65536];
  while (file.stream.read(buffer, sizeof buffer) || file.stream.gcount() > 0)
    size += static_cast<std::size_t>(file.stream.gcount());
  ShowMessage(uploadMessage(file.clientName, size));
}

TTestWindow::TTestWindow() : TWebForm("TestWindow") {
  setFormCaption("Test window");
  setClientWidth(400);
  setClientHeight(180);
  lblWindow = new TWebLabel(this, "lblWindow");
  lblWindow->setBounds(16, 16, 300, 18);
  edWindow = new TWebEdit(this, "edWindow");
  edWindow->setBounds(16, 44, 300, 24);
  sbOk = button(this, "sbOk", "OK", 16);
  sbOk->setTop(120);
  sbCancel = button(this, "sbCancel", "Cancel", 112);
  sbCancel->setTop(120);
  sbNested = button(this, "sbNested", "Nested", 208);
  sbNested->setTop(120);
  OnShow = [this](TControl*) { lblWindow->setCaption("Window shown"); };
  OnClose = [this](TControl*) { ++closes; };
  sbOk->OnClick = [this](TControl*) { setModalResult(mrOk); };
  sbCancel->OnClick = [this](TControl*) { setModalResult(mrCancel); };
  sbNested->OnClick = [](TControl*) {
    TestWindow2()->ShowModal([](TWebForm*, int result) {
      ShowMessage("TestWindow2 closed with " + std::to_string(result));
    });
  };
}

TTestWindow2::TTestWindow2() : TWebForm("TestWindow2") {
  setFormCaption("Second window");
  setClientWidth(300);
  setClientHeight(120);
  sbOk2 = button(this, "sbOk2", "OK", 16);
  sbOk2->setTop(60);
  sbOk2->OnClick = [this](TControl*) { setModalResult(mrOk); };
}

TBrokenPage::TBrokenPage() : TWebForm("MainForm") {
  throw std::runtime_error("The page could not be built: <missing> & \"broken\"");
}

TTestPage* TestPage() { return Session::current().formInstance<TTestPage>(); }
TTestWindow* TestWindow() { return Session::current().formInstance<TTestWindow>(); }
TTestWindow2* TestWindow2() { return Session::current().formInstance<TTestWindow2>(); }

TTestServerModule::TTestServerModule() {
  serverModule = this;
  Title = "Quorvel test page";
  createMainModule = [this](Session&) -> std::unique_ptr<TWebMainModule> {
    if (brokenModule) throw std::runtime_error("Session module failed: database unreachable");
    return std::make_unique<TTestModule>(withRows);
  };
  mainForm = [this](Session& session) -> TWebForm* {
    if (brokenPage) return session.formInstance<TBrokenPage>();
    return session.formInstance<TTestPage>();
  };
}

std::string testPicturePng() {
  static const char bytes[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10"
      "\x08\x02\x00\x00\x00\x90\x91\x68\x36\x00\x00\x01\x91\x49\x44\x41\x54\x78\xda\x0d\xcb\x91\x02\x85"
      "\x21\x0c\x80\xd1\xfb\x38\x71\x1c\xc7\xe3\xf1\x38\x8e\xe3\x78\x3c\x1e\x8f\xe3\xef\xb1\xee\x7f\xfc"
      "\xfc\x68\x8d\xde\x18\x8d\xd9\x90\x86\x36\xac\xb1\x1a\xbb\x71\x1a\xb7\xe1\x8d\x68\x64\xa3\x1a\xaf"
      "\xfd\x68\x9d\xde\x19\x9d\xd9\x91\x8e\x76\xac\xb3\x3a\xbb\x73\x3a\xb7\xe3\x9d\xe8\x64\xa7\x3a\xaf"
      "\x7f\x61\xd0\x07\x63\x30\x07\x32\xd0\x81\x0d\xd6\x60\x0f\xce\xe0\x0e\x7c\x10\x83\x1c\xd4\xe0\x8d"
      "\x2f\x4c\xfa\x64\x4c\xe6\x44\x26\x3a\xb1\xc9\x9a\xec\xc9\x99\xdc\x89\x4f\x62\x92\x93\x9a\xbc\xf9"
      "\x05\xa1\x0b\x43\x98\x82\x08\x2a\x98\xb0\x84\x2d\x1c\xe1\x0a\x2e\x84\x90\x42\x09\x4f\xbe\xa0\x74"
      "\x65\x28\x53\x11\x45\x15\x53\x96\xb2\x95\xa3\x5c\xc5\x95\x50\x52\x29\xe5\xe9\x17\x8c\x6e\x0c\x63"
      "\x1a\x62\xa8\x61\xc6\x32\xb6\x71\x8c\x6b\xb8\x11\x46\x1a\x65\x3c\xfb\xc2\xa2\x2f\xc6\x62\x2e\x64"
      "\xa1\x0b\x5b\xac\xc5\x5e\x9c\xc5\x5d\xf8\x22\x16\xb9\xa8\xc5\x5b\x5f\xd8\xf4\xcd\xd8\xcc\x8d\x6c"
      "\x74\x63\x9b\xb5\xd9\x9b\xb3\xb9\x1b\xdf\xc4\x26\x37\xb5\x79\xfb\x0b\x87\x7e\x18\x87\x79\x90\x83"
      "\x1e\xec\xb0\x0e\xfb\x70\x0e\xf7\xe0\x87\x38\xe4\xa1\x0e\xef\x7c\xe1\xd2\x2f\xe3\x32\x2f\x72\xd1"
      "\x8b\x5d\xd6\x65\x5f\xce\xe5\x5e\xfc\x12\x97\xbc\xd4\xe5\xdd\x2f\x38\xdd\x19\xce\x74\xc4\x51\xc7"
      "\x9c\xe5\x6c\xe7\x38\xd7\x71\x27\x9c\x74\xca\x79\xfe\x85\xa0\x07\x23\x98\x81\x04\x1a\x58\xb0\x82"
      "\x1d\x9c\xe0\x06\x1e\x44\x90\x41\x05\x2f\xbe\x90\xf4\x64\x24\x33\x91\x44\x13\x4b\x56\xb2\x93\x93"
      "\xdc\xc4\x93\x48\x32\xa9\xe4\xe5\x17\x8a\x5e\x8c\x62\x16\x52\x68\x61\xc5\x2a\x76\x71\x8a\x5b\x78"
      "\x11\x45\x16\x55\xbc\xfa\xc2\xa3\x3f\xc6\x63\x3e\xe4\xa1\x0f\x7b\xac\xc7\x7e\x9c\xc7\x7d\xf8\x23"
      "\x1e\xf9\xa8\xc7\x7b\x7f\xc2\x19\xae\x10\xdb\x94\x85\x4b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
      "\x60\x82"
      ;
  return std::string(bytes, sizeof bytes - 1);
}

}  // namespace testsite
