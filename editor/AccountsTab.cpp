/*
 * Builds the Accounts tab: an edit panel with four command buttons above a grid that shows
 * listQuery through model. Each button handler first asks allowed(Act::manageAccounts) and takes
 * the chosen row through currentAccount. It then writes through the accounts functions or its own
 * queries and adds an audit line. Last, it calls showAccount to re-read the list and put the
 * cursor back on the account. Role and disable changes run in one transaction with their audit
 * line, and anotherAdministratorStays locks the administrators' rows inside that transaction
 * before the last one can be taken away.
 */
#include "editor/AccountsTab.h"

#include "data/Transaction.h"
#include "editor/Accounts.h"
#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "editor/Roles.h"
#include "editor/SettingsFields.h"
#include "session/MainModule.h"

using namespace web;
using namespace settings_fields;

namespace {

// The combo box shows these in this order, so an item index maps to a role name; the names are the
// ones the role column holds, as the queries' 'administrator' shows.
const std::vector<std::string> kRoles = {"writer", "editor", "administrator"};

}  // namespace

// The state column takes the first case that holds, so a disabled account that must also choose a
// password shows "disabled". The left join keeps an account listed when its author row is missing.
TAccountsTab::TAccountsTab(TControl* sheet)
    : listQuery(MainModule().sqldb, "accountListQuery",
                {"select a.account_id, a.signin, a.displayname, a.role,",
                 "case when a.disabled<>0 then 'disabled' when a.passhash='' then 'no password'",
                 "when a.mustchange<>0 then 'password to choose' else '' end as state,",
                 "concat_ws(' ', au.firstname, au.lastname) as authorname",
                 "from account a left join author au on au.author_id=a.author_id order by a.signin;"}),
      model(listQuery) {
  auto* panel = new TWebPanel(sheet, "panAccountEdit");
  panel->setAlign(TAlign::alTop);
  panel->setHeight(92);
  auto* l = label(panel, "lblSignin", "Sign-in name:", 10, 10, 100);
  edSignin = edit(panel, "edSignin", l, 110, 10, 180, static_cast<int>(accounts::kMaxSigninLength));
  l = label(panel, "lblDisplayName", "Display name:", 306, 10, 100);
  edDisplayName = edit(panel, "edDisplayName", l, 406, 10, 240, static_cast<int>(accounts::kMaxDisplayNameLength));
  l = label(panel, "lblRole", "Role:", 662, 10, 40);
  cbRole = new TWebComboBox(panel, "cbRole");
  cbRole->setBounds(702, 10, 150, 23);
  cbRole->setItems(kRoles);
  cbRole->setItemIndex(0);
  l->setFocusControl(cbRole);
  btnAdd = commandButton(panel, "btnAccountAdd", "Add Account", 10, 46, 130, 38);
  btnAdd->OnClick = [this](TControl*) { btnAddClick(); };
  btnRole = commandButton(panel, "btnAccountRole", "Change Role", 146, 46, 130, 38);
  btnRole->OnClick = [this](TControl*) { btnRoleClick(); };
  btnDisable = commandButton(panel, "btnAccountDisable", "Disable / Enable", 282, 46, 150, 38);
  btnDisable->OnClick = [this](TControl*) { btnDisableClick(); };
  btnReset = commandButton(panel, "btnAccountReset", "Reset Password", 438, 46, 150, 38);
  btnReset->OnClick = [this](TControl*) { btnResetClick(); };

  grid = new TWebDBGrid(sheet, "accountGrid");
  grid->setAlign(TAlign::alClient);
  grid->DataSource = &model;
  grid->Columns = {{"signin", "Sign-in name", 170, TAlignment::taLeftJustify},
                   {"displayname", "Display name", 220, TAlignment::taLeftJustify},
                   {"role", "Role", 120, TAlignment::taLeftJustify},
                   {"state", "State", 150, TAlignment::taLeftJustify},
                   {"authorname", "Writes as", 220, TAlignment::taLeftJustify}};
  // A click on an account puts its role in the list, ready to be changed.
  grid->OnClick = [this](TControl*) {
    if (!listQuery.hasRow()) return;
    const std::string role = listQuery.fieldByName("role").asString();
    // A role missing from kRoles leaves the combo box as it was.
    for (std::size_t i = 0; i < kRoles.size(); ++i)
      if (kRoles[i] == role) cbRole->setItemIndex(static_cast<int>(i));
  };
}

void TAccountsTab::load() {
  // Closing first makes open run the select again.
  if (listQuery.isOpen()) listQuery.close();
  listQuery.open();
}

long long TAccountsTab::currentAccount(std::string& signin) {
  // 0 stands for no account, and every caller stops on it.
  if (!listQuery.isOpen() || !listQuery.hasRow()) {
    ShowMessage("Please choose an account in the list first.");
    return 0;
  }
  signin = listQuery.fieldByName("signin").asString();
  return listQuery.fieldByName("account_id").asInteger();
}

void TAccountsTab::showAccount(long long id) {
  // Re-reads the list and walks it row by row, stopping on the account; when the id is absent, the
  // cursor is left on the last row.
  listQuery.refresh();
  for (std::size_t row = 0; row < listQuery.recordCount(); ++row) {
    listQuery.moveTo(row);
    if (listQuery.fieldByName("account_id").asInteger() == id) return;
  }
}

bool TAccountsTab::anotherAdministratorStays(long long id) {
  // The for update locks these rows until the caller's transaction ends, so a check from another
  // session waits for the first change to commit before it counts. Any other enabled administrator
  // is enough.
  data::Query administrators(MainModule().sqldb, "lockAdministratorsQuery",
                             {"select account_id from account where role='administrator' and disabled=0 for update;"});
  administrators.open();
  for (administrators.first(); !administrators.eof(); administrators.next())
    if (administrators.fieldByName("account_id").asInteger() != id) return true;
  ShowMessage("The last administrator cannot be removed: make another administrator first.");
  return false;
}

void TAccountsTab::btnAddClick() {
  if (!allowed(Act::manageAccounts)) return;
  const std::string signin = trimmed(edSignin->Text()), displayName = trimmed(edDisplayName->Text());
  const int role = cbRole->ItemIndex();
  if (std::string problem = accounts::signinProblem(signin); !problem.empty()) {
    ShowMessage(problem);
    return;
  }
  if (displayName.empty() || !fits(displayName, accounts::kMaxDisplayNameLength, "The display name")) {
    if (displayName.empty()) ShowMessage("Please fill in the display name.");
    return;
  }
  if (role < 0 || role >= static_cast<int>(kRoles.size())) {
    ShowMessage("Please choose a role.");
    return;
  }
  // A taken sign-in name is refused here, before any password is made.
  if (accounts::find(MainModule().sqldb, signin)) {
    ShowMessage("There is an account \u201c" + signin + "\u201d already.");
    return;
  }
  const std::string password = accounts::temporaryPassword();
  // The account starts with mustChange set, so the temporary password serves one sign-in; only its
  // hash is stored, and the audit line leaves it out.
  const long long id = accounts::add(MainModule().sqldb, signin, displayName, roleNamed(kRoles[role]),
                                     accounts::hashPassword(password), true);
  audit(audit_action::accounts, "added " + signin + " as " + kRoles[role]);
  edSignin->setText("");
  edDisplayName->setText("");
  showAccount(id);
  ShowMessage("The account \u201c" + signin + "\u201d is made. Its password for the first sign-in: " + password +
              "\nAt that sign-in they choose their own.");
}

void TAccountsTab::btnRoleClick() {
  if (!allowed(Act::manageAccounts)) return;
  std::string signin;
  const long long id = currentAccount(signin);
  const int role = cbRole->ItemIndex();
  if (id == 0) return;
  if (role < 0 || role >= static_cast<int>(kRoles.size())) {
    ShowMessage("Please choose a role.");
    return;
  }
  // The transaction begins before the account is read, so the check, the update and the audit line
  // below (on the same connection) commit together; each early return rolls back.
  data::Transaction transaction(MainModule().sqldb);
  std::optional<accounts::Account> account = accounts::findById(MainModule().sqldb, id);
  if (!account) return;
  // Only a move away from administrator needs another administrator to stay.
  if (account->role == Role::administrator && kRoles[role] != "administrator" && !anotherAdministratorStays(id))
    return;
  data::Query update(MainModule().sqldb, "accountRoleQuery", {"update account set role=:role where account_id=:id;"});
  update.setString("role", kRoles[role]);
  update.setInteger("id", id);
  update.execSQL();
  audit(audit_action::accounts, signin + " is now " + kRoles[role]);
  transaction.commit();
  showAccount(id);
}

void TAccountsTab::btnDisableClick() {
  if (!allowed(Act::manageAccounts)) return;
  std::string signin;
  const long long id = currentAccount(signin);
  if (id == 0) return;
  data::Transaction transaction(MainModule().sqldb);
  std::optional<accounts::Account> account = accounts::findById(MainModule().sqldb, id);
  if (!account) return;
  // The button toggles: an enabled account is disabled, and a disabled one is enabled. Only
  // disabling an administrator needs another one to stay, and only disabling deletes the sign-in
  // tokens.
  const bool disabling = !account->disabled;
  if (disabling && account->role == Role::administrator && !anotherAdministratorStays(id)) return;
  data::Query update(MainModule().sqldb, "accountDisableQuery",
                     {"update account set disabled=:disabled where account_id=:id;"});
  update.setInteger("disabled", disabling ? 1 : 0);
  update.setInteger("id", id);
  update.execSQL();
  // A disabled account keeps no sign-in, on any browser.
  data::Query revoke(MainModule().sqldb, "accountRevokeQuery", {"delete from signin_token where account_id=:id;"});
  revoke.setInteger("id", id);
  if (disabling) revoke.execSQL();
  audit(audit_action::accounts, (disabling ? "disabled " : "enabled ") + signin);
  transaction.commit();
  showAccount(id);
}

void TAccountsTab::btnResetClick() {
  if (!allowed(Act::manageAccounts)) return;
  std::string signin;
  const long long id = currentAccount(signin);
  if (id == 0) return;
  // No transaction here: setPassword runs its own, and the audit line is written once that has
  // committed.
  const std::string password = accounts::temporaryPassword();
  accounts::setPassword(MainModule().sqldb, id, accounts::hashPassword(password), true);
  audit(audit_action::accounts, "reset the password of " + signin);
  showAccount(id);
  ShowMessage("The password of \u201c" + signin + "\u201d is reset. For one sign-in: " + password +
              "\nAt that sign-in they choose their own.");
}
