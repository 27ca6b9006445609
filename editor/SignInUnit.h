#pragma once
// Who may edit: the front page is public, editing is not. A session may edit once its user
// has signed in with their account (or, on a site where no account has a password yet, with
// the shared editor password), or, where local editing is turned on (the desktop demo), when
// its browser runs on the server's own machine: it is then signed in as the first
// administrator.

#include <functional>
#include <string>

#include "session/SignedIn.h"
#include "web/Form.h"
#include "web/Session.h"

bool mayEdit();
// Ends the session's sign-in and its kept sign-in, with an audit line.
void signOut();

// Opens the sign-in window when an editor password is set, and calls `signedIn` once the
// window closes on a successful sign-in; otherwise tells the visitor that editing is not
// available here.
void askForEditorSignIn(std::function<void()> signedIn);

// Compares without an early exit, so the time taken tells nothing of the password.
bool sameSecret(const std::string& given, const std::string& expected);
// Whether a browser from this origin edits without signing in: local editing is on and it is
// on the server's own machine, not behind a proxy.
bool editsLocally(const web::SessionOrigin& origin, bool localEditing);

class TSignInForm : public web::TWebForm {
public:
  TSignInForm();

  web::TWebLabel* lblName;
  web::TWebEdit* edName;
  web::TWebLabel* lblPassword;
  web::TWebEdit* edPassword;
  web::TWebCheckBox* cbKeep;
  web::TWebSpeedButton* btnSignIn;
  web::TWebSpeedButton* btnCancel;

  void btnSignInClick(web::TControl* Sender);
  void btnCancelClick(web::TControl* Sender);

private:
  void finish(const SignedIn& who, bool keep);
};

TSignInForm* SignInForm();
