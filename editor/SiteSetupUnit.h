#pragma once
// The site's own settings in the content editor's tabs: the setup and its theme (CMS Setup,
// here), the front page's menu strip (Main Menu, MainMenuUnit) and the breaking-news line with
// the ticker's items (Ticker, TickerUnit). Each tab's controls live on its tab sheet; new
// visitors see what is saved from their next page load on.

#include <string>
#include <vector>

#include "data/Query.h"
#include "editor/SettingsFields.h"
#include "web/Form.h"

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
