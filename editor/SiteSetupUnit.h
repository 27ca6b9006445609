#pragma once
// The site's own settings in the content editor's tabs: the setup and its theme (CMS Setup),
// the front page's menu strip (Main Menu), and the breaking-news line with the ticker's
// items (Ticker). Each tab's controls live on its tab sheet; new visitors see what is saved
// from their next page load on.

#include <optional>
#include <string>
#include <vector>

#include "data/Query.h"
#include "session/QueryTableModel.h"
#include "web/Form.h"

// A colour as the site stores it: "#" and six hexadecimal digits. Returns the colour value
// ($00BBGGRR), or nothing for any other text.
std::optional<web::TColor> siteColour(const std::string& text);

// Whether a text has at most `limit` characters (UTF-8), as a column of that length holds.
bool fitsColumn(const std::string& text, std::size_t limit);

// Every handler of the site's settings first checks that the session is an editor's; for
// anybody else it says so and does nothing.
bool editorMayChangeSite();

class TSiteSetupTab {
public:
  explicit TSiteSetupTab(web::TControl* sheet);
  void load();  // the setup, the themes and the theme in use
  void close();

  struct ColourField {
    const char* column;
    web::TWebLabel* label;
    web::TWebEdit* edit;
    web::TWebPanel* swatch;
  };
  struct TextField {
    const char* column;
    web::TWebLabel* label;
    web::TWebEdit* edit;
  };

  web::TWebEdit* edSiteName;
  web::TWebEdit* edSlogan;
  web::TWebEdit* edBaseUrl;
  web::TWebComboBox* cbTheme;
  web::TWebCheckBox* cbLayoutAids;  // "Show layout aids" to readers
  web::TWebSpeedButton* btnEditTheme;
  web::TWebLabel* lblEditing;
  web::TWebEdit* edThemeTitle;
  std::vector<ColourField> colours;
  std::vector<TextField> fonts;
  std::vector<TextField> logos;
  std::vector<web::TWebImage*> logoImages;
  std::vector<web::TWebSpeedButton*> logoButtons;  // Upload Logo, for each logo
  web::TWebSpeedButton* btnSave;
  web::TWebFileUpload* logoUpload;

  std::vector<long long> themeIds;  // the theme of each item of cbTheme
  long long editedThemeId = 0;      // the theme whose fields are shown

  void btnEditThemeClick();
  void btnSaveClick();
  void logoUploadCompleted(web::UploadedFile& file);

private:
  void showTheme(long long themeId);
  void showSwatches();
  void showLogo(std::size_t which);
  data::Query setupQuery;
  data::Query themesQuery;
  data::Query themeQuery;
  data::Query saveSetupQuery;
  data::Query addSetupQuery;
  data::Query saveThemeQuery;
  std::size_t uploadFor_ = 0;  // the logo the upload is for
};

// A list of rows in an order of their own (menu entries, ticker items): the grid shows them,
// the buttons add, change, move and remove the current one.
class TOrderedListTab {
public:
  virtual ~TOrderedListTab() = default;

  data::Query listQuery;
  QueryTableModel model;
  web::TWebSpeedButton* btnAdd = nullptr;
  web::TWebSpeedButton* btnChange = nullptr;
  web::TWebSpeedButton* btnUp = nullptr;
  web::TWebSpeedButton* btnDown = nullptr;
  web::TWebSpeedButton* btnRemove = nullptr;
  web::TWebDBGrid* grid = nullptr;

  // Asks first, naming the current row, and removes it when the answer is Remove.
  void btnRemoveClick();

protected:
  // `listName` names the list in questions ("Remove “x” from the menu?"); the statements
  // take the row's id as :id (and its new place as :place).
  TOrderedListTab(data::Connection& connection, const std::string& name, std::string listName,
                  std::vector<std::string> select, std::string idColumn, std::vector<std::string> renumber,
                  std::vector<std::string> remove);
  // The buttons Add, `change`, Move Up, Move Down and Remove in a row on `panel` (named
  // "btn" + kind + action), and the grid filling the rest of `sheet`.
  void buildList(web::TControl* sheet, web::TControl* panel, const std::string& kind, const char* change, int top,
                 int height, const std::string& gridName, std::vector<web::TGridColumn> columns);
  // Moves the current row up (-1) or down (+1), renumbering the rows 1, 2, 3 ... in one go.
  void move(int by);
  // The id of the current row; says so and gives 0 when there is none.
  long long currentId();
  // Reads the rows again and makes the row with this id the current one.
  void showRow(long long id);
  // The current row as a question names it.
  virtual std::string currentItem() const = 0;

private:
  std::string listName_;
  std::string idColumn_;
  data::Query renumberQuery_;
  data::Query removeQuery_;
};

class TMainMenuTab : public TOrderedListTab {
public:
  explicit TMainMenuTab(web::TControl* sheet);
  void load();

  web::TWebLabel* lblTitle;
  web::TWebEdit* edTitle;

  void btnAddClick();
  void btnRenameClick();

private:
  std::string currentItem() const override;
  bool titleIsValid(std::string& title);
  data::Query addQuery;
  data::Query renameQuery;
};

class TTickerTab : public TOrderedListTab {
public:
  explicit TTickerTab(web::TControl* sheet);
  void load();

  web::TWebLabel* lblBreaking;
  web::TWebEdit* edBreaking;
  web::TWebSpeedButton* btnSaveBreaking;
  web::TWebEdit* edLabel;
  web::TWebEdit* edValue;
  web::TWebEdit* edChange;
  web::TWebEdit* edHeadline;

  void btnSaveBreakingClick();
  void btnAddClick();
  void btnUpdateClick();

private:
  std::string currentItem() const override;
  // The item in the edits, checked; false (with a message) when it cannot be saved.
  bool itemIsValid(data::Query& query);
  data::Query breakingQuery;
  data::Query saveBreakingQuery;
  data::Query addBreakingQuery;
  data::Query addQuery;
  data::Query updateQuery;
};
