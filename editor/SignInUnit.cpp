#include "editor/SignInUnit.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "server/ServerModule.h"
#include "web/Session.h"

using namespace web;

namespace {

// Failed sign-ins by the address they came from, shared by all sessions, so that opening
// new sessions does not buy new tries. Each failure doubles the wait before the next try.
class SignInThrottle {
public:
  using Clock = std::chrono::steady_clock;

  // Seconds to wait before `address` may try again; 0 when it may try now.
  long long waitFor(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(address);
    if (it == failures_.end()) return 0;
    auto left = it->second.nextTry - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return std::chrono::ceil<std::chrono::seconds>(left).count();
  }

  void failed(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (failures_.size() > 10000) forgetOld();
    Entry& entry = failures_[address];
    entry.count = std::min(entry.count + 1, 7);
    entry.nextTry = Clock::now() + std::chrono::seconds(1 << (entry.count - 1));
  }

  void succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    failures_.erase(address);
  }

private:
  void forgetOld() {
    auto longAgo = Clock::now() - std::chrono::hours(1);
    std::erase_if(failures_, [&](const auto& item) { return item.second.nextTry < longAgo; });
  }

  struct Entry {
    int count = 0;
    Clock::time_point nextTry;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> failures_;
};

SignInThrottle& throttle() {
  static SignInThrottle instance;
  return instance;
}

bool isLoopback(const std::string& address) {
  return address == "127.0.0.1" || address.rfind("127.", 0) == 0 || address == "::1" ||
         address.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

bool sameSecret(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^
                  static_cast<unsigned char>(expected.empty() ? 0 : expected[i % expected.size()]);
  return difference == 0;
}

bool mayEdit() {
  Session& session = Session::current();
  const SessionOrigin& origin = session.origin();
  return session.trusted || (isLoopback(origin.remoteAddress) && !origin.forwarded);
}

void askForEditorSignIn(std::function<void()> signedIn) {
  if (ServerModule().editorPassword.empty()) {
    ShowMessage("Editing is only available on the server's own machine.");
    return;
  }
  TSignInForm* form = SignInForm();
  form->onSignedIn = std::move(signedIn);
  form->ShowModal();
}

TSignInForm::TSignInForm() : TWebForm("SignInForm") {
  setFormCaption("Sign in");
  setClientWidth(360);
  setClientHeight(130);

  lblPassword = new TWebLabel(this, "lblPassword");
  lblPassword->setBounds(20, 20, 200, 18);
  lblPassword->setCaption("Editor password:");

  edPassword = new TWebEdit(this, "edPassword");
  edPassword->setBounds(20, 42, 320, 24);
  edPassword->setPasswordChar(true);

  btnSignIn = new TWebSpeedButton(this, "btnSignIn");
  btnSignIn->setBounds(120, 80, 105, 35);
  btnSignIn->setCaption("Sign in");
  btnSignIn->setColor(clWindow);
  btnSignIn->OnClick = [this](TControl* sender) { btnSignInClick(sender); };

  btnCancel = new TWebSpeedButton(this, "btnCancel");
  btnCancel->setBounds(235, 80, 105, 35);
  btnCancel->setCaption("Cancel");
  btnCancel->setColor(clWindow);
  btnCancel->OnClick = [this](TControl* sender) { btnCancelClick(sender); };
}

void TSignInForm::btnSignInClick(TControl* Sender) {
  Session& session = Session::current();
  const std::string& address = session.origin().remoteAddress;
  if (long long wait = throttle().waitFor(address); wait > 0) {
    ShowMessage("Please wait " + std::to_string(wait) + " seconds before the next try.");
    return;
  }
  std::string password = edPassword->Text();
  edPassword->setText("");
  if (!sameSecret(password, ServerModule().editorPassword)) {
    throttle().failed(address);
    ShowMessage("Wrong password.");
    return;
  }
  throttle().succeeded(address);
  session.trusted = true;
  std::function<void()> signedIn = std::move(onSignedIn);
  setModalResult(mrOk);
  if (signedIn) signedIn();
}

void TSignInForm::btnCancelClick(TControl* Sender) { setModalResult(mrCancel); }

TSignInForm* SignInForm() { return Session::current().formInstance<TSignInForm>(); }
