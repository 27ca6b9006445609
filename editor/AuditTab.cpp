/*
 * Builds the Audit tab: a filter panel above a grid that shows listQuery through model. load fills
 * the account list from namesQuery, keeping names_ index for index with the combo box items, and
 * shows the newest lines unfiltered. btnShowClick reads the filters and opens listQuery again with
 * them.
 */
#include "editor/AuditTab.h"

#include <cctype>

#include "editor/CommandButton.h"
#include "editor/Roles.h"
#include "editor/SettingsFields.h"
#include "session/MainModule.h"

using namespace web;
using namespace settings_fields;

namespace {

// The audit shows this many lines at most; a filter finds older ones.
constexpr int kShownLines = 500;

}  // namespace

// An empty :name or a :story of 0 switches that filter off; lines come newest first by audit_id,
// at most kShownLines of them.
TAuditTab::TAuditTab(TControl* sheet)
    : listQuery(MainModule().sqldb, "auditListQuery",
                {"select audit_id, at, accountname, address, action, story_id, summary from audit",
                 "where (:name = '' or accountname = :name) and (:story = 0 or story_id = :story)",
                 "order by audit_id desc limit " + std::to_string(kShownLines) + ";"}),
      model(listQuery),
      namesQuery(MainModule().sqldb, "auditNamesQuery",
                 {"select distinct accountname from audit where accountname<>'' order by accountname;"}) {
  auto* panel = new TWebPanel(sheet, "panAuditFilter");
  panel->setAlign(TAlign::alTop);
  panel->setHeight(48);
  auto* l = label(panel, "lblAuditAccount", "Account:", 10, 12, 70);
  cbAccount = new TWebComboBox(panel, "cbAuditAccount");
  cbAccount->setBounds(80, 12, 220, 23);
  l->setFocusControl(cbAccount);
  l = label(panel, "lblAuditStory", "Story id:", 316, 12, 70);
  edStory = edit(panel, "edAuditStory", l, 386, 12, 90, 10);
  btnShow = commandButton(panel, "btnAuditShow", "Show", 492, 6, 100, 35);
  btnShow->OnClick = [this](TControl*) { btnShowClick(); };

  grid = new TWebDBGrid(sheet, "auditGrid");
  grid->setAlign(TAlign::alClient);
  grid->DataSource = &model;
  grid->Columns = {{"at", "Time", 140, TAlignment::taLeftJustify},
                   {"accountname", "Account", 120, TAlignment::taLeftJustify},
                   {"address", "Address", 130, TAlignment::taLeftJustify},
                   {"action", "What", 120, TAlignment::taLeftJustify},
                   {"story_id", "Story", 60, TAlignment::taRightJustify},
                   {"summary", "Summary", 440, TAlignment::taLeftJustify}};
}

void TAuditTab::load() {
  // names_[0] is the empty name behind "All accounts", so names_[i] is the name of item i.
  names_ = {""};
  std::vector<std::string> items = {"All accounts"};
  namesQuery.open();
  for (namesQuery.first(); !namesQuery.eof(); namesQuery.next()) {
    names_.push_back(namesQuery.fieldByName("accountname").asString());
    items.push_back(names_.back());
  }
  namesQuery.close();
  cbAccount->setItems(items);
  cbAccount->setItemIndex(0);
  edStory->setText("");
  if (listQuery.isOpen()) listQuery.close();
  listQuery.setString("name", "");
  listQuery.setInteger("story", 0);
  listQuery.open();
}

void TAuditTab::btnShowClick() {
  if (!allowed(Act::manageAccounts)) return;
  const std::string story = trimmed(edStory->Text());
  long long storyId = 0;
  for (char c : story) {
    // Any non-digit is refused, and so is a further digit once the value is above 100000000, which
    // keeps the number far inside long long. Empty text gives 0, meaning every story; "12" reads
    // as 1, then 12.
    if (!std::isdigit(static_cast<unsigned char>(c)) || storyId > 100000000) {
      ShowMessage("The story id is a number, such as 12.");
      return;
    }
    storyId = storyId * 10 + (c - '0');
  }
  const int account = cbAccount->ItemIndex();
  if (listQuery.isOpen()) listQuery.close();
  // An index of 0, or one out of range, leaves the account filter off.
  listQuery.setString("name", account > 0 && account < static_cast<int>(names_.size()) ? names_[account] : "");
  listQuery.setInteger("story", storyId);
  listQuery.open();
}
