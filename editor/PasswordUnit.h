#pragma once
// The window in which a person whose password an administrator set chooses their own, before
// the sign-in is complete.

#include <functional>
#include <string>

#include "editor/Accounts.h"
#include "web/Form.h"

class TPasswordForm : public web::TWebForm {
public:
  TPasswordForm();

  web::TWebLabel* lblInfo;
  web::TWebLabel* lblNew;
  web::TWebEdit* edNew;
  web::TWebLabel* lblAgain;
  web::TWebEdit* edAgain;
  web::TWebSpeedButton* btnSave;
  web::TWebSpeedButton* btnCancel;

  long long accountId = 0;  // whose password is chosen; its new hash is stored on Save

  // Shows the window for `account`; `finished` learns how it closed (mrOk: the password is set).
  void ChoosePassword(const accounts::Account& account, std::function<void(web::TWebForm*, int)> finished);

  void btnSaveClick(web::TControl* Sender);
  void btnCancelClick(web::TControl* Sender);

private:
  std::string signin_;
};

TPasswordForm* PasswordForm();
