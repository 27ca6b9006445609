#pragma once
// The content editor window: the story list with New, Edit and Delete, and the site's own
// settings.

#include "data/Query.h"
#include <memory>

#include "editor/FrontRowsUnit.h"
#include "editor/NewStoryUnit.h"
#include "editor/AccountsTab.h"
#include "editor/AuditTab.h"
#include "editor/AuthorsTab.h"
#include "editor/MainMenuUnit.h"
#include "editor/SiteSetupUnit.h"
#include "editor/TickerUnit.h"
#include "session/QueryTableModel.h"
#include "web/Form.h"

class TEditForm : public web::TWebForm {
public:
  TEditForm();

  web::TWebPanel* Panel1;
  web::TWebSpeedButton* SpeedButton2;
  web::TWebSpeedButton* btnSignOut;
  web::TWebSpeedButton* btnPassword;  // the signed-in person changes their own password
  web::TWebLabel* lblWho;
  web::TWebLabel* lblOpenNow;  // who has which story open now
  web::TWebPageControl* PageControl1;
  web::TWebTabSheet* tsFeatured;
  web::TWebTabSheet* tsTicker;
  web::TWebTabSheet* tsTopSection;
  web::TWebTabSheet* TabSheet1;
  web::TWebTabSheet* TabSheet2;
  web::TWebTabSheet* TabSheet3;
  web::TWebTabSheet* TabSheet4;
  web::TWebTabSheet* TabSheet5;
  web::TWebTabSheet* tsNewsroom;      // the administrators' tabs, in a tab control of their own:
  web::TWebPageControl* pcNewsroom;
  web::TWebTabSheet* tsAccounts;
  web::TWebTabSheet* tsAuthors;
  web::TWebTabSheet* tsAudit;
  web::TWebPanel* Panel2;
  web::TWebSpeedButton* SpeedButton1;
  web::TWebSpeedButton* SpeedButton3;
  web::TWebSpeedButton* SpeedButton4;
  web::TWebLabel* lblSearch;
  web::TWebEdit* edSearch;
  web::TWebSpeedButton* btnSearch;
  // The list limited to one state (Search applies it), and the window of the trash.
  web::TWebLabel* lblStateFilter;
  web::TWebComboBox* cbStateFilter;
  web::TWebSpeedButton* btnTrash;
  web::TWebDBGrid* DBGrid1;
  data::Query storyQuery;
  QueryTableModel DataSource1;
  // The site's own settings on the tabs CMS Setup, Main Menu and Ticker.
  std::unique_ptr<TSiteSetupTab> siteSetup;
  std::unique_ptr<TMainMenuTab> mainMenu;
  std::unique_ptr<TTickerTab> ticker;
  // What the three rows below the ticker show, on the tabs Top, Middle and Bottom Section.
  std::unique_ptr<TFrontRowTab> frontRows[3];
  // The administrators' tabs: accounts, authors and story types, the audit.
  std::unique_ptr<TAccountsTab> accountsTab;
  std::unique_ptr<TAuthorsTab> authorsTab;
  std::unique_ptr<TAuditTab> auditTab;

  void FormShow(web::TControl* Sender);
  void FormClose(web::TControl* Sender);
  void SpeedButton1Click(web::TControl* Sender);
  void SpeedButton2Click(web::TControl* Sender);
  void SpeedButton3Click(web::TControl* Sender);
  void SpeedButton4Click(web::TControl* Sender);
  void btnSearchClick(web::TControl* Sender);
  void DBGrid1TitleClick(web::TControl* Sender, int column);
  void btnSignOutClick(web::TControl* Sender);
  void btnPasswordClick(web::TControl* Sender);
  void btnTrashClick(web::TControl* Sender);

private:
  TNewStoryForm::Finished refreshWhenSaved();
  void reopenStoryList();
  int sortBy_ = -1;  // the statement's number of the column the list is in the order of
  bool sortDescending_ = false;
  bool mayDelete(long long id);
  void showWhatTheRoleMayDo();
  void showOpenStories();
};

TEditForm* EditForm();
