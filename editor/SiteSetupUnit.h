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
  web::TWebSpeedButton* btnEditTheme;
  web::TWebLabel* lblEditing;
  web::TWebEdit* edThemeTitle;
  std::vector<ColourField> colours;
  std::vector<TextField> fonts;
  std::vector<TextField> logos;
  std::vector<web::TWebImage*> logoImages;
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
  data::Query saveThemeQuery;
  std::size_t uploadFor_ = 0;  // the logo the upload is for
};

// A list of rows in an order of their own (menu entries, ticker items): the grid shows them,
// the buttons add, change, move and remove the current one.
class TOrderedListTab {
protected:
  TOrderedListTab(data::Connection& connection, const std::string& name, std::vector<std::string> select,
                  std::string idColumn, std::vector<std::string> renumber);
  // Moves the current row up (-1) or down (+1), renumbering the rows 1, 2, 3 ... in one go.
  void move(int by);
  // The id of the current row; says so and gives 0 when there is none.
  long long currentId();
  // Reads the rows again and makes the row with this id the current one.
  void showRow(long long id);

public:
  data::Query listQuery;
  QueryTableModel model;

private:
  std::string idColumn_;
  data::Query renumberQuery_;
};

class TMainMenuTab : public TOrderedListTab {
public:
  explicit TMainMenuTab(web::TControl* sheet);
  void load();

  web::TWebLabel* lblTitle;
  web::TWebEdit* edTitle;
  web::TWebSpeedButton* btnAdd;
  web::TWebSpeedButton* btnRename;
  web::TWebSpeedButton* btnUp;
  web::TWebSpeedButton* btnDown;
  web::TWebSpeedButton* btnRemove;
  web::TWebDBGrid* grid;

  void btnAddClick();
  void btnRenameClick();
  void btnRemoveClick();

private:
  bool titleIsValid(std::string& title);
  data::Query addQuery;
  data::Query renameQuery;
  data::Query removeQuery;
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
  web::TWebSpeedButton* btnAdd;
  web::TWebSpeedButton* btnUpdate;
  web::TWebSpeedButton* btnUp;
  web::TWebSpeedButton* btnDown;
  web::TWebSpeedButton* btnRemove;
  web::TWebDBGrid* grid;

  void btnSaveBreakingClick();
  void btnAddClick();
  void btnUpdateClick();
  void btnRemoveClick();

private:
  // The item in the edits, checked; false (with a message) when it cannot be saved.
  bool itemIsValid(data::Query& query);
  data::Query breakingQuery;
  data::Query saveBreakingQuery;
  data::Query addQuery;
  data::Query updateQuery;
  data::Query removeQuery;
};
