#pragma once
// Who may edit: the front page is public, editing is not. A session may edit once its user
// has signed in with the editor password, or, where local editing is turned on (the desktop
// demo), when its browser runs on the server's own machine.

#include <functional>
#include <string>

#include "web/Form.h"

bool mayEdit();

// Opens the sign-in window when an editor password is set, and calls `signedIn` once the
// window closes on a successful sign-in; otherwise tells the visitor that editing is not
// available here.
void askForEditorSignIn(std::function<void()> signedIn);

// Compares without an early exit, so the time taken tells nothing of the password.
bool sameSecret(const std::string& given, const std::string& expected);

class TSignInForm : public web::TWebForm {
public:
  TSignInForm();

  web::TWebLabel* lblPassword;
  web::TWebEdit* edPassword;
  web::TWebSpeedButton* btnSignIn;
  web::TWebSpeedButton* btnCancel;

  void btnSignInClick(web::TControl* Sender);
  void btnCancelClick(web::TControl* Sender);
};

TSignInForm* SignInForm();
