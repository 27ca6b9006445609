#pragma once
// The window in which a person chooses their own password: at the sign-in after an
// administrator set one (before the sign-in is complete), or when they change it themselves.

#include <functional>
#include <string>

#include "editor/Accounts.h"
#include "web/Form.h"

class TPasswordForm : public web::TWebForm {
public:
  TPasswordForm();

  web::TWebLabel* lblInfo;
  web::TWebLabel* lblCurrent;
  web::TWebEdit* edCurrent;
  web::TWebLabel* lblNew;
  web::TWebEdit* edNew;
  web::TWebLabel* lblAgain;
  web::TWebEdit* edAgain;
  web::TWebSpeedButton* btnSave;
  web::TWebSpeedButton* btnCancel;

  long long accountId = 0;  // whose password is chosen; its new hash is stored on Save

  // Shows the window for `account`; `finished` learns how it closed (mrOk: the password is set).
  void ChoosePassword(const accounts::Account& account, std::function<void(web::TWebForm*, int)> finished);
  // The same for a signed-in person, who gives the password they have now.
  void ChangePassword(const accounts::Account& account, std::function<void(web::TWebForm*, int)> finished);

  void btnSaveClick(web::TControl* Sender);
  void btnCancelClick(web::TControl* Sender);

private:
  static constexpr int kWrongTries = 3;
  std::string signin_;
  bool askCurrent_ = false;
  int wrongTries_ = 0;
};

TPasswordForm* PasswordForm();
