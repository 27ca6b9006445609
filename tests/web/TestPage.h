#pragma once
// The test site of the page framework: a session module, a main page with one control of
// each kind, two levels of modal windows and a page whose construction fails. Used by the
// framework's tests and by quorvel_testserver, which the browser tests drive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/Form.h"
#include "web/ServerModule.h"
#include "web/Session.h"
#include "web/TableModel.h"

namespace testsite {

// Rows held in memory for a grid: named columns, rows of cells (nothing: a missing value)
// and a current row. Every change of the rows or of the current row moves the version.
class TTestTable : public web::TableModel {
public:
  struct Column {
    std::string name;
    bool dateTime = false;
  };
  using Row = std::vector<std::optional<std::string>>;

  // `name` prefixes the error for a column it does not have ("numbers: Field 'x' not found").
  TTestTable(std::string name, std::vector<Column> columns);
  void setColumns(std::vector<Column> columns);
  void setRows(std::vector<Row> rows);  // the first row becomes the current one

  std::vector<std::string> columnNames() const override;
  std::size_t columnOf(const std::string& name) const override;
  bool isDateTime(std::size_t column) const override;
  std::size_t rowCount() const override { return rows_.size(); }
  std::optional<std::string> cell(std::size_t row, std::size_t column) const override;
  std::size_t currentRow() const override { return current_; }
  void moveTo(std::size_t row) override;
  std::uint64_t version() const override { return version_; }

  mutable std::size_t cellsRead = 0;  // what showing the rows costs

private:
  std::string name_;
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::size_t current_ = 0;
  std::uint64_t version_ = 0;
};

class TTestModule : public web::TWebMainModule {
public:
  // With rows the grid shows the numbers 1 and 2; without, it stays empty.
  explicit TTestModule(bool withRows);
  TTestTable numbers{"numbers", {{"n"}}};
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
  // The grid shows its two rows (held in memory); without it the grid is empty.
  bool withRows = false;
  bool brokenModule = false;  // the session module's construction throws
  bool brokenPage = false;    // the main page's construction throws
  bool brokenShow = false;    // the main page's show handler throws after its script
};

// The picture that sbPicture loads, as the bytes of a PNG file.
std::string testPicturePng();
// Text of the message the page's upload handler shows.
std::string uploadMessage(const std::string& name, std::size_t size);

}  // namespace testsite
