/*
 * Builds and runs the modal window in which a person chooses their password. ChoosePassword and
 * ChangePassword set the account and whether its present password is asked, then show the window.
 * btnSaveClick checks the entries, stores the new hash and sets the modal result, which reaches
 * the caller's `finished` callback. Wrong present passwords are counted in wrongTries_ across Save
 * presses; the kWrongTries-th one signs the session out and closes the window with mrCancel.
 */
#include "editor/PasswordUnit.h"

#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "editor/SignInUnit.h"
#include "session/MainModule.h"

using namespace web;

// The layout is fixed at 460 by 266: labels and edits are stacked 20 pixels from the left, each
// 420 wide, with Save and Cancel at the bottom right.
TPasswordForm::TPasswordForm() : TWebForm("PasswordForm") {
  setFormCaption("Choose your password");
  setClientWidth(460);
  setClientHeight(266);

  lblInfo = new TWebLabel(this, "lblInfo");
  lblInfo->setBounds(20, 10, 420, 18);
  auto* rule = new TWebLabel(this, "lblRule");
  rule->setBounds(20, 30, 420, 18);
  rule->setCaption("Please choose a password of your own, at least " + std::to_string(accounts::kMinPasswordLength) +
                   " characters.");
  lblCurrent = new TWebLabel(this, "lblCurrent");
  lblCurrent->setBounds(20, 56, 420, 18);
  lblCurrent->setCaption("Your password now:");
  edCurrent = new TWebEdit(this, "edCurrent");
  edCurrent->setBounds(20, 76, 420, 24);
  edCurrent->setPasswordChar(true);
  // All three edits take at most kMaxPasswordLength characters; btnSaveClick also checks the
  // present password's length itself.
  edCurrent->setMaxLength(static_cast<int>(accounts::kMaxPasswordLength));
  lblCurrent->setFocusControl(edCurrent);
  lblNew = new TWebLabel(this, "lblNew");
  lblNew->setBounds(20, 108, 420, 18);
  lblNew->setCaption("New password:");
  edNew = new TWebEdit(this, "edNew");
  edNew->setBounds(20, 128, 420, 24);
  edNew->setPasswordChar(true);
  edNew->setMaxLength(static_cast<int>(accounts::kMaxPasswordLength));
  lblNew->setFocusControl(edNew);
  lblAgain = new TWebLabel(this, "lblAgain");
  lblAgain->setBounds(20, 160, 420, 18);
  lblAgain->setCaption("The same again:");
  edAgain = new TWebEdit(this, "edAgain");
  edAgain->setBounds(20, 180, 420, 24);
  edAgain->setPasswordChar(true);
  edAgain->setMaxLength(static_cast<int>(accounts::kMaxPasswordLength));
  lblAgain->setFocusControl(edAgain);

  btnSave = commandButton(this, "btnSavePassword", "Save", 220, 216, 105, 35);
  btnSave->OnClick = [this](TControl* sender) { btnSaveClick(sender); };
  btnCancel = commandButton(this, "btnCancel", "Cancel", 335, 216, 105, 35);
  btnCancel->OnClick = [this](TControl* sender) { btnCancelClick(sender); };
}

void TPasswordForm::ChoosePassword(const accounts::Account& account, std::function<void(TWebForm*, int)> finished) {
  accountId = account.id;
  signin_ = account.signin;
  // With askCurrent_ false, btnSaveClick skips the present-password check, and the fields for it
  // are hidden.
  askCurrent_ = false;
  lblInfo->setCaption("Welcome, " + account.displayName + ".");
  lblCurrent->setVisible(false);
  edCurrent->setVisible(false);
  ShowModal(std::move(finished));
}

// A session left open must not be enough to take the account: the password now is asked,
// and after a few wrong ones the session is signed out.
void TPasswordForm::ChangePassword(const accounts::Account& account, std::function<void(TWebForm*, int)> finished) {
  accountId = account.id;
  signin_ = account.signin;
  askCurrent_ = true;
  setFormCaption("Change your password");
  lblInfo->setCaption(account.displayName + ": your kept sign-ins end with the change.");
  ShowModal(std::move(finished));
}

void TPasswordForm::btnSaveClick(TControl* Sender) {
  // The three fields are emptied before any check, so a refused attempt leaves no password in the
  // window and each try types them anew.
  const std::string current = edCurrent->Text(), chosen = edNew->Text(), again = edAgain->Text();
  edCurrent->setText("");
  edNew->setText("");
  edAgain->setText("");
  if (askCurrent_) {
    // The account is read again so that the comparison uses the hash stored now. An account that
    // cannot be found and an over-long entry both count as wrong tries, the latter before any hash
    // is compared.
    std::optional<accounts::Account> account = accounts::findById(MainModule().sqldb, accountId);
    if (!account || current.size() > accounts::kMaxPasswordLength ||
        !accounts::passwordMatches(account->passhash, current)) {
      // With kWrongTries 3, the first two wrong entries only show a message, and the third signs
      // the session out.
      if (++wrongTries_ >= kWrongTries) {
        signOut();
        // The window closes with mrCancel, so `finished` sees a cancel after the sign-out.
        setModalResult(mrCancel);
        ShowMessage("Wrong password again: you are signed out.");
        return;
      }
      ShowMessage("That is not your password now.");
      return;
    }
  }
  // passwordProblem gives empty text for an acceptable password, else the message to show.
  if (std::string problem = accounts::passwordProblem(chosen); !problem.empty()) {
    ShowMessage(problem);
    return;
  }
  if (chosen != again) {
    ShowMessage("The two passwords differ.");
    return;
  }
  accounts::setPassword(MainModule().sqldb, accountId, accounts::hashPassword(chosen), false);
  // The audit names the account and sign-in kept when the window opened, rather than the
  // session's, because at the first sign-in the session is not signed in yet.
  SignedIn owner;
  owner.accountId = accountId;
  owner.signin = signin_;
  auditAs(MainModule().sqldb, owner, Session::current().origin().remoteAddress, audit_action::accounts,
          "chose a new password");
  // mrOk tells `finished` that the new password is stored.
  setModalResult(mrOk);
}

void TPasswordForm::btnCancelClick(TControl* Sender) { setModalResult(mrCancel); }

// Gives the session's own instance of the window, so each session has one.
TPasswordForm* PasswordForm() { return Session::current().formInstance<TPasswordForm>(); }
