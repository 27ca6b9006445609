#pragma once
// The Accounts tab, for administrators: add an account (with its author), change its role,
// disable or enable it, reset its password. A new or reset password is shown once to the
// administrator and works for one sign-in, at which the person chooses their own. Nobody can
// take away the last enabled administrator.

#include <string>

#include "data/Query.h"
#include "session/QueryTableModel.h"
#include "web/Form.h"

class TAccountsTab {
public:
  explicit TAccountsTab(web::TControl* sheet);
  void load();

  data::Query listQuery;
  QueryTableModel model;
  web::TWebEdit* edSignin;
  web::TWebEdit* edDisplayName;
  web::TWebComboBox* cbRole;
  web::TWebSpeedButton* btnAdd;
  web::TWebSpeedButton* btnRole;
  web::TWebSpeedButton* btnDisable;
  web::TWebSpeedButton* btnReset;
  web::TWebDBGrid* grid;

  void btnAddClick();
  void btnRoleClick();
  void btnDisableClick();
  void btnResetClick();

private:
  // The chosen row's account id and sign-in name; 0 (with a message) when there is none.
  long long currentAccount(std::string& signin);
  // Whether the account may stop being an enabled administrator: another one is left. Takes
  // the administrators' rows for the transaction it runs in.
  bool anotherAdministratorStays(long long id);
  void showAccount(long long id);
};
