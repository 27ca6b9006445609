#include "editor/EditUnit.h"

#include <map>

#include "editor/Accounts.h"
#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "editor/NewStoryUnit.h"
#include "editor/OpenStories.h"
#include "editor/PasswordUnit.h"
#include "editor/Roles.h"
#include "editor/SignInUnit.h"
#include "editor/StoryStates.h"
#include "editor/TrashUnit.h"
#include "session/MainModule.h"

using namespace web;

namespace {

// The story list's columns; each that can order the list is named in sortKeys.
std::vector<TGridColumn> storyColumns() {
  // Stories' sections get a column of their own, after Type, once stories have sections.
  return {
      {"title", "Title", 330, TAlignment::taLeftJustify, true},
      {"storytype", "Type", 110, TAlignment::taLeftJustify},
      {"statename", "State", 80, TAlignment::taLeftJustify},
      {"authorname", "Author", 150, TAlignment::taLeftJustify},
      {"lastchange", "Updated", 160, TAlignment::taLeftJustify},
  };
}

// The number the list's statement orders by for each column.
const std::map<std::string, int> sortKeys = {
    {"title", 0}, {"storytype", 1}, {"statename", 2}, {"authorname", 3}, {"lastchange", 4}};

// `text` as a LIKE pattern that matches titles containing it as typed: its own %, _ and the
// escape character stand for themselves.
std::string containing(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '!') pattern += '!';
    pattern += c;
  }
  return pattern + "%";
}

// What the story list may be limited to; the first is every story outside the trash.
const std::vector<std::string> stateFilters = {"All", "Draft", "Scheduled", "Published"};

}  // namespace

TEditForm::TEditForm()
    : TWebForm("EditForm"),
      storyQuery(MainModule().sqldb, "storyQuery",
                 // Every story is listed, also one whose author or type row is missing (shown
                 // empty), so that nothing on the front page is out of the editors' reach.
                 // Titles are found by what they contain; the list is in the order of the
                 // column chosen (:sortby, a number the code picks, never text of the user's),
                 // else inactive stories first, then by their place on the front page.
                 {"select s.*, concat_ws(' ',a.firstname, a.lastname) as authorname, st.name as storytype,",
                  std::string(kStateWordSql) + " as statename,",
                  "coalesce(s.updated, s.created) as lastchange",
                  "from story s left join author a on a.author_id=s.author_id",
                  "left join storytypes st on st.type_id=s.type_id",
                  "where coalesce(s.title, '') like :titlepattern escape '!'",
                  // One state, or (empty) every story that is not in the trash, which has a
                  // window of its own.
                  "and (" + std::string(kStateWordSql) + " = :state or :state = '' and s.trashed_at is null)",
                  "order by",
                  "case when :sortby = 0 and :descending = 0 then s.title end,",
                  "case when :sortby = 0 and :descending = 1 then s.title end desc,",
                  "case when :sortby = 1 and :descending = 0 then st.name end,",
                  "case when :sortby = 1 and :descending = 1 then st.name end desc,",
                  "case when :sortby = 2 and :descending = 0 then " + std::string(kStateWordSql) + " end,",
                  "case when :sortby = 2 and :descending = 1 then " + std::string(kStateWordSql) + " end desc,",
                  "case when :sortby = 3 and :descending = 0 then concat_ws(' ',a.firstname, a.lastname) end,",
                  "case when :sortby = 3 and :descending = 1 then concat_ws(' ',a.firstname, a.lastname) end desc,",
                  "case when :sortby = 4 and :descending = 0 then coalesce(s.updated, s.created) end,",
                  "case when :sortby = 4 and :descending = 1 then coalesce(s.updated, s.created) end desc,",
                  "active, storyindex, s.story_id;"},
                 {"story_id", "type_id", "storyindex", "active", "created", "updated", "author_id",
                  "contributor_id", "title", "shorttext", "text", "tags", "frontimg_url",
                  "thumbimg_url", "storyimg_url", "origimg_url", "authorname", "storytype", "statename",
                  "lastchange"}),
      DataSource1(storyQuery) {
  setFormCaption("Edit Content");
  setClientWidth(1046);
  setClientHeight(681);

  Panel1 = new TWebPanel(this, "Panel1");
  Panel1->setAlign(TAlign::alTop);
  Panel1->setHeight(57);
  SpeedButton2 = commandButton(Panel1, "SpeedButton2", "Close", 840, 8, 81, 43);
  SpeedButton2->OnClick = [this](TControl* sender) { SpeedButton2Click(sender); };
  btnSignOut = commandButton(Panel1, "btnSignOut", "Sign Out", 930, 8, 100, 43);
  btnSignOut->OnClick = [this](TControl* sender) { btnSignOutClick(sender); };
  btnPassword = commandButton(Panel1, "btnPassword", "Password", 740, 8, 91, 43);
  btnPassword->OnClick = [this](TControl* sender) { btnPasswordClick(sender); };
  lblWho = new TWebLabel(Panel1, "lblWho");
  lblWho->setBounds(10, 20, 720, 18);

  PageControl1 = new TWebPageControl(this, "PageControl1");
  PageControl1->setAlign(TAlign::alClient);
  PageControl1->setBounds(0, 57, 1046, 624);
  tsFeatured = new TWebTabSheet(PageControl1, "tsFeatured", "  Featured  ");
  tsTicker = new TWebTabSheet(PageControl1, "tsTicker", "  Ticker  ");
  tsTopSection = new TWebTabSheet(PageControl1, "tsTopSection", "  Top  Section  ");
  TabSheet1 = new TWebTabSheet(PageControl1, "TabSheet1", "Middle Section ");
  TabSheet2 = new TWebTabSheet(PageControl1, "TabSheet2", "  Bottom Section  ");
  TabSheet3 = new TWebTabSheet(PageControl1, "TabSheet3", " Stories ");
  TabSheet4 = new TWebTabSheet(PageControl1, "TabSheet4", "  Main Menu  ");
  TabSheet5 = new TWebTabSheet(PageControl1, "TabSheet5", "  CMS Setup  ");
  tsNewsroom = new TWebTabSheet(PageControl1, "tsNewsroom", "  Newsroom  ");
  pcNewsroom = new TWebPageControl(tsNewsroom, "pcNewsroom");
  pcNewsroom->setAlign(TAlign::alClient);
  tsAccounts = new TWebTabSheet(pcNewsroom, "tsAccounts", "  Accounts  ");
  tsAuthors = new TWebTabSheet(pcNewsroom, "tsAuthors", "  Authors and Story Types  ");
  tsAudit = new TWebTabSheet(pcNewsroom, "tsAudit", "  Audit  ");
  pcNewsroom->setActivePageIndex(0);
  PageControl1->setActivePageIndex(0);

  Panel2 = new TWebPanel(tsFeatured, "Panel2");
  Panel2->setAlign(TAlign::alTop);
  Panel2->setHeight(72);
  SpeedButton1 = commandButton(Panel2, "SpeedButton1", "New Story", 10, 4, 107, 43);
  SpeedButton1->OnClick = [this](TControl* sender) { SpeedButton1Click(sender); };
  SpeedButton3 = commandButton(Panel2, "SpeedButton3", "Edit Story", 119, 4, 107, 43);
  SpeedButton3->OnClick = [this](TControl* sender) { SpeedButton3Click(sender); };
  SpeedButton4 = commandButton(Panel2, "SpeedButton4", "Delete Story", 228, 4, 107, 43);
  SpeedButton4->OnClick = [this](TControl* sender) { SpeedButton4Click(sender); };
  lblOpenNow = new TWebLabel(Panel2, "lblOpenNow");
  lblOpenNow->setBounds(10, 51, 1020, 18);  // under the buttons and the search

  lblSearch = new TWebLabel(Panel2, "lblSearch");
  lblSearch->setBounds(380, 17, 100, 17);
  lblSearch->setCaption("Title contains:");
  edSearch = new TWebEdit(Panel2, "edSearch");
  edSearch->setBounds(482, 13, 200, 25);
  edSearch->setMaxLength(140);
  lblSearch->setFocusControl(edSearch);
  btnSearch = commandButton(Panel2, "btnSearch", "Search", 688, 4, 100, 43);
  btnSearch->OnClick = [this](TControl* sender) { btnSearchClick(sender); };
  lblStateFilter = new TWebLabel(Panel2, "lblStateFilter");
  lblStateFilter->setBounds(796, 17, 42, 17);
  lblStateFilter->setCaption("State:");
  cbStateFilter = new TWebComboBox(Panel2, "cbStateFilter");
  cbStateFilter->setBounds(840, 13, 100, 25);
  cbStateFilter->setItems(stateFilters);
  cbStateFilter->setItemIndex(0);
  lblStateFilter->setFocusControl(cbStateFilter);
  btnTrash = commandButton(Panel2, "btnTrash", "Trash", 946, 4, 90, 43);
  btnTrash->OnClick = [this](TControl* sender) { btnTrashClick(sender); };

  DBGrid1 = new TWebDBGrid(tsFeatured, "DBGrid1");
  DBGrid1->setAlign(TAlign::alClient);
  DBGrid1->DataSource = &DataSource1;
  DBGrid1->Columns = storyColumns();
  DBGrid1->OnTitleClick = [this](TControl* sender, int column) { DBGrid1TitleClick(sender, column); };
  storyQuery.setString("titlepattern", "%");
  storyQuery.setString("state", "");
  storyQuery.setInteger("sortby", -1);
  storyQuery.setInteger("descending", 0);

  siteSetup = std::make_unique<TSiteSetupTab>(TabSheet5);
  mainMenu = std::make_unique<TMainMenuTab>(TabSheet4);
  ticker = std::make_unique<TTickerTab>(tsTicker);
  web::TWebTabSheet* rowSheets[3] = {tsTopSection, TabSheet1, TabSheet2};
  for (int row = 0; row < 3; ++row) frontRows[row] = std::make_unique<TFrontRowTab>(rowSheets[row], row + 1);
  accountsTab = std::make_unique<TAccountsTab>(tsAccounts);
  authorsTab = std::make_unique<TAuthorsTab>(tsAuthors);
  auditTab = std::make_unique<TAuditTab>(tsAudit);

  OnShow = [this](TControl* sender) { FormShow(sender); };
  OnClose = [this](TControl* sender) { FormClose(sender); };
}

void TEditForm::FormShow(TControl* Sender) {
  refreshSignedIn();
  showWhatTheRoleMayDo();
  showOpenStories();
  storyQuery.open();
  siteSetup->load();
  mainMenu->load();
  ticker->load();
  for (auto& row : frontRows) row->load();
  // Only an administrator's browser gets the accounts and the audit at all.
  if (may(MainModule().signedIn, Act::manageAccounts)) {
    accountsTab->load();
    authorsTab->load();
    auditTab->load();
  }
}

void TEditForm::FormClose(TControl* Sender) {
  storyQuery.close();
  siteSetup->close();
  mainMenu->listQuery.close();
  ticker->listQuery.close();
  accountsTab->listQuery.close();
  authorsTab->authorsQuery.close();
  authorsTab->typesQuery.close();
  auditTab->listQuery.close();
}

void TEditForm::SpeedButton1Click(TControl* Sender) {
  if (allowed(Act::openEditor)) NewStoryForm()->NewStory(refreshWhenSaved());
}

void TEditForm::SpeedButton2Click(TControl* Sender) { setModalResult(mrOk); }

void TEditForm::SpeedButton3Click(TControl* Sender) {
  if (!allowed(Act::openEditor)) return;
  showOpenStories();
  NewStoryForm()->EditStory(static_cast<int>(storyQuery.fieldByName("story_id").asInteger()), refreshWhenSaved());
}

// Asks first, naming the story; only "Delete" moves it to the trash (it leaves the site at
// once), and the story asked about. On an empty list the data layer reports that there is
// nothing to delete.
void TEditForm::SpeedButton4Click(TControl* Sender) {
  if (!storyQuery.hasRow()) {
    storyQuery.deleteCurrent();
    return;
  }
  const auto id = storyQuery.fieldByName("story_id").asInteger();
  const std::string title = storyQuery.fieldByName("title").asString();
  if (!mayDelete(id)) return;
  Confirm("Delete \u201c" + title + "\u201d?", "Delete", "Cancel", [this, id, title](int button) {
    if (button != 0 || !mayDelete(id)) return;
    if (moveToTrash(MainModule().sqldb, id, MainModule().signedIn.accountId))
      audit(audit_action::storyDeleted, title, id);
    storyQuery.refresh();
  });
}

// The list in the order of the column whose title was clicked; a second click on the same
// title turns the order round.
void TEditForm::DBGrid1TitleClick(TControl* Sender, int column) {
  auto key = sortKeys.find(DBGrid1->Columns.at(static_cast<std::size_t>(column)).field);
  if (key == sortKeys.end()) return;
  sortDescending_ = key->second == sortBy_ && !sortDescending_;
  sortBy_ = key->second;
  DBGrid1->setSortColumn(column, sortDescending_);
  reopenStoryList();
}

void TEditForm::btnSearchClick(TControl* Sender) { reopenStoryList(); }

void TEditForm::reopenStoryList() {
  storyQuery.close();
  storyQuery.setString("titlepattern", containing(edSearch->Text()));
  const int filter = cbStateFilter->ItemIndex();
  storyQuery.setString("state", filter > 0 && filter < static_cast<int>(stateFilters.size()) ? stateFilters[filter] : "");
  storyQuery.setInteger("sortby", sortBy_);
  storyQuery.setInteger("descending", sortDescending_ ? 1 : 0);
  storyQuery.open();
}

// Asked of the stored story, not of the list, which may be older.
bool TEditForm::mayDelete(long long id) {
  data::Query stored(MainModule().sqldb, "deletedStoryQuery", {"select author_id, active = 1 or publish_at is not null as committed",
                                                                    "from story where story_id=:id;"});
  stored.setInteger("id", id);
  stored.open();
  return allowed(Act::deleteStory, stored.fieldByName("author_id").asInteger(),
                 stored.fieldByName("committed").asInteger() == 1);
}

// Restored or deleted for good there, the list shows the stories as they are now.
void TEditForm::btnTrashClick(TControl* Sender) {
  if (!allowed(Act::openEditor)) return;
  TrashForm()->ShowTrash([this](TWebForm*, int) { storyQuery.refresh(); });
}

void TEditForm::btnPasswordClick(TControl* Sender) {
  if (!allowed(Act::openEditor)) return;
  std::optional<accounts::Account> account = accounts::findById(MainModule().sqldb, MainModule().signedIn.accountId);
  if (!account) return;
  PasswordForm()->ChangePassword(*account, [this](TWebForm*, int modalResult) {
    if (modalResult == mrOk) ShowMessage("Your password is changed.");
    // Signed out after wrong tries: the editor closes.
    if (!MainModule().signedIn.any()) setModalResult(mrOk);
  });
}

void TEditForm::btnSignOutClick(TControl* Sender) {
  signOut();
  setModalResult(mrOk);
}

// Tabs a role may not use are not shown; their handlers refuse anyway.
void TEditForm::showWhatTheRoleMayDo() {
  const SignedIn& who = MainModule().signedIn;
  lblWho->setCaption(who.displayName.empty() ? "" : "Signed in: " + who.displayName + " (" + roleName(who.role) + ")");
  btnSignOut->setVisible(who.accountId != 0 || who.signin == "editor password");
  btnPassword->setVisible(who.accountId != 0);
  tsTicker->setVisible(may(who, Act::changeTicker));
  TabSheet4->setVisible(may(who, Act::changeSite));
  TabSheet5->setVisible(may(who, Act::changeSite));
  tsNewsroom->setVisible(may(who, Act::manageAccounts));
}

void TEditForm::showOpenStories() { lblOpenNow->setCaption(openStoriesLine(Session::current().id())); }

// A story saved in the story editor shows in the list as soon as the editor closes.
TNewStoryForm::Finished TEditForm::refreshWhenSaved() {
  return [this](TWebForm*, int modalResult) {
    showOpenStories();
    if (modalResult == mrOk) storyQuery.refresh();
  };
}

TEditForm* EditForm() { return web::Session::current().formInstance<TEditForm>(); }
