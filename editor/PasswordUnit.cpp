#include "editor/PasswordUnit.h"

#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "session/MainModule.h"

using namespace web;

TPasswordForm::TPasswordForm() : TWebForm("PasswordForm") {
  setFormCaption("Choose your password");
  setClientWidth(460);
  setClientHeight(214);

  lblInfo = new TWebLabel(this, "lblInfo");
  lblInfo->setBounds(20, 10, 420, 18);
  auto* rule = new TWebLabel(this, "lblRule");
  rule->setBounds(20, 30, 420, 18);
  rule->setCaption("Please choose a password of your own, at least " + std::to_string(accounts::kMinPasswordLength) +
                   " characters.");
  lblNew = new TWebLabel(this, "lblNew");
  lblNew->setBounds(20, 56, 420, 18);
  lblNew->setCaption("New password:");
  edNew = new TWebEdit(this, "edNew");
  edNew->setBounds(20, 76, 420, 24);
  edNew->setPasswordChar(true);
  edNew->setMaxLength(static_cast<int>(accounts::kMaxPasswordLength));
  lblNew->setFocusControl(edNew);
  lblAgain = new TWebLabel(this, "lblAgain");
  lblAgain->setBounds(20, 108, 420, 18);
  lblAgain->setCaption("The same again:");
  edAgain = new TWebEdit(this, "edAgain");
  edAgain->setBounds(20, 128, 420, 24);
  edAgain->setPasswordChar(true);
  edAgain->setMaxLength(static_cast<int>(accounts::kMaxPasswordLength));
  lblAgain->setFocusControl(edAgain);

  btnSave = commandButton(this, "btnSavePassword", "Save", 220, 164, 105, 35);
  btnSave->OnClick = [this](TControl* sender) { btnSaveClick(sender); };
  btnCancel = commandButton(this, "btnCancel", "Cancel", 335, 164, 105, 35);
  btnCancel->OnClick = [this](TControl* sender) { btnCancelClick(sender); };
}

void TPasswordForm::ChoosePassword(const accounts::Account& account, std::function<void(TWebForm*, int)> finished) {
  accountId = account.id;
  signin_ = account.signin;
  lblInfo->setCaption("Welcome, " + account.displayName + ".");
  ShowModal(std::move(finished));
}

void TPasswordForm::btnSaveClick(TControl* Sender) {
  const std::string chosen = edNew->Text(), again = edAgain->Text();
  edNew->setText("");
  edAgain->setText("");
  if (std::string problem = accounts::passwordProblem(chosen); !problem.empty()) {
    ShowMessage(problem);
    return;
  }
  if (chosen != again) {
    ShowMessage("The two passwords differ.");
    return;
  }
  accounts::setPassword(MainModule().sqldb, accountId, accounts::hashPassword(chosen), false);
  SignedIn owner;
  owner.accountId = accountId;
  owner.signin = signin_;
  auditAs(MainModule().sqldb, owner, Session::current().origin().remoteAddress, audit_action::accounts,
          "chose a new password");
  setModalResult(mrOk);
}

void TPasswordForm::btnCancelClick(TControl* Sender) { setModalResult(mrCancel); }

TPasswordForm* PasswordForm() { return Session::current().formInstance<TPasswordForm>(); }
