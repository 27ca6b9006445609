#include "editor/SignInUnit.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "editor/CommandButton.h"
#include "session/MainModule.h"
#include "web/ClientAddress.h"
#include "web/Session.h"

using namespace web;

namespace {

// Failed sign-ins by the client address they came from (an IPv6 client by its /64, which one
// subscriber holds whole), shared by all sessions, so that opening new sessions does not buy
// new tries. Each failure doubles the wait before that address's next try. Besides, all
// addresses together have a budget of failures in a window of time: once it is spent, every
// try waits until the window moves on, also from an address that has not failed, so that
// many addresses cannot guess at full speed either.
class SignInThrottle {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kOverallBudget = 50;
  static constexpr std::chrono::minutes kBudgetWindow{10};

  // Seconds to wait before `address` may try again; 0 when it may try now.
  long long waitFor(const std::string& address) {
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    Clock::time_point nextTry = now;
    if (auto it = failures_.find(limitKeyOf(address)); it != failures_.end()) nextTry = it->second.nextTry;
    if (budgetSpent(now)) nextTry = std::max(nextTry, recent_.front() + kBudgetWindow);
    auto left = nextTry - now;
    if (left <= Clock::duration::zero()) return 0;
    return std::chrono::ceil<std::chrono::seconds>(left).count();
  }

  void failed(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (failures_.size() > 10000) forgetOld();
    Clock::time_point now = Clock::now();
    Entry& entry = failures_[limitKeyOf(address)];
    entry.count = std::min(entry.count + 1, 7);
    entry.nextTry = now + std::chrono::seconds(1 << (entry.count - 1));
    recent_.push_back(now);
    if (recent_.size() > kOverallBudget) recent_.pop_front();
  }

  void succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    failures_.erase(limitKeyOf(address));
  }

private:
  void forgetOld() {
    auto longAgo = Clock::now() - std::max<Clock::duration>(std::chrono::hours(1), kBudgetWindow);
    std::erase_if(failures_, [&](const auto& item) { return item.second.nextTry < longAgo; });
  }

  bool budgetSpent(Clock::time_point now) const {
    return recent_.size() >= kOverallBudget && now - recent_.front() < kBudgetWindow;
  }

  struct Entry {
    int count = 0;
    Clock::time_point nextTry;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> failures_;
  std::deque<Clock::time_point> recent_;  // the latest failures of all addresses, oldest first
};

SignInThrottle& throttle() {
  static SignInThrottle instance;
  return instance;
}

bool isLoopbackAddress(const std::string& text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(text, ec);
  return !ec && web::isLoopback(address);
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
  return session.trusted ||
         (MainModule().settings.localEditing && isLoopbackAddress(origin.remoteAddress) && !origin.forwarded);
}

void askForEditorSignIn(std::function<void()> signedIn) {
  const SessionSettings& settings = MainModule().settings;
  if (settings.editorPassword.empty()) {
    ShowMessage(settings.localEditing ? "Editing is only available on the server's own machine."
                                      : "Editing is not available: no editor password is set on the server.");
    return;
  }
  SignInForm()->ShowModal([signedIn = std::move(signedIn)](TWebForm*, int modalResult) {
    if (modalResult == mrOk && signedIn) signedIn();
  });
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

  btnSignIn = commandButton(this, "btnSignIn", "Sign in", 120, 80, 105, 35);
  btnSignIn->OnClick = [this](TControl* sender) { btnSignInClick(sender); };

  btnCancel = commandButton(this, "btnCancel", "Cancel", 235, 80, 105, 35);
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
  if (!sameSecret(password, MainModule().settings.editorPassword)) {
    throttle().failed(address);
    ShowMessage("Wrong password.");
    return;
  }
  throttle().succeeded(address);
  session.trusted = true;
  setModalResult(mrOk);
}

void TSignInForm::btnCancelClick(TControl* Sender) { setModalResult(mrCancel); }

TSignInForm* SignInForm() { return Session::current().formInstance<TSignInForm>(); }
