#include "editor/SignInUnit.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "editor/Accounts.h"
#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "editor/KeptSignIn.h"
#include "editor/PasswordUnit.h"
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

  // An account is counted as an address is, under a key no address can have, so that many
  // addresses guessing at one account slow down as one address would.
  static std::string accountKey(const std::string& signin) {
    std::string key = "account:";
    for (unsigned char c : signin) key += static_cast<char>(std::tolower(c));
    return key;
  }

  // Seconds to wait before `address` may try again, or anybody may try `account`; 0 when both
  // may try now.
  long long waitFor(const std::string& address, const std::string& account) {
    return std::max(waitFor(address), waitFor(accountKey(account)));
  }
  void failed(const std::string& address, const std::string& account) {
    failed(address);
    std::lock_guard lock(mutex_);
    Entry& entry = failures_[accountKey(account)];
    entry.count = std::min(entry.count + 1, 7);
    entry.nextTry = Clock::now() + std::chrono::seconds(1 << (entry.count - 1));
  }
  void succeeded(const std::string& address, const std::string& account) {
    succeeded(address);
    succeeded(accountKey(account));
  }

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


std::string trimmedName(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, std::min(last - first, accounts::kMaxSigninLength + 1));
}

// The shared editor password is the old way in: it works only while no account can sign in
// with a password of its own, so that adding the first administrator ends it.
bool accountsSignIn() {
  data::Query query(MainModule().sqldb, "passwordAccountQuery",
                    {"select 1 as found from account where passhash<>'' and disabled=0 limit 1;"});
  query.open();
  return query.hasRow();
}

bool sharedPasswordSignsIn() { return !MainModule().settings.editorPassword.empty() && !accountsSignIn(); }

bool isLocalBrowser() { return editsLocally(Session::current().origin(), MainModule().settings.localEditing); }

// Local editing signs the browser in as the site's first administrator; a site without one
// is edited as before accounts, with every right.
void signInLocally() {
  std::optional<accounts::Account> administrator = accounts::firstAdministrator(MainModule().sqldb);
  if (administrator) {
    MainModule().signedIn = accounts::signedInAs(*administrator);
  } else {
    MainModule().signedIn = SignedIn{};
    MainModule().signedIn.signin = "local";
    MainModule().signedIn.displayName = "Local editing";
    MainModule().signedIn.role = Role::administrator;
  }
  Session::current().trusted = true;
  audit(audit_action::signIn, "signed in by local editing");
}

}  // namespace

bool editsLocally(const SessionOrigin& origin, bool localEditing) {
  return localEditing && isLoopbackAddress(origin.remoteAddress) && !origin.forwarded;
}

bool sameSecret(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^
                  static_cast<unsigned char>(expected.empty() ? 0 : expected[i % expected.size()]);
  return difference == 0;
}

bool mayEdit() {
  if (MainModule().signedIn.any()) return true;
  if (!MainModule().keptSignInTried) {
    MainModule().keptSignInTried = true;
    if (signInFromKeptToken()) return true;
  }
  if (!isLocalBrowser()) return false;
  signInLocally();
  return true;
}

void askForEditorSignIn(std::function<void()> signedIn) {
  const SessionSettings& settings = MainModule().settings;
  if (settings.editorPassword.empty() && !accountsSignIn()) {
    ShowMessage(settings.localEditing ? "Editing is only available on the server's own machine."
                                      : "Editing is not available: no editor password is set on the server.");
    return;
  }
  SignInForm()->ShowModal([signedIn = std::move(signedIn)](TWebForm*, int modalResult) {
    if (modalResult == mrOk && signedIn) signedIn();
  });
}

void signOut() {
  SignedIn& who = MainModule().signedIn;
  if (!who.any()) return;
  audit(audit_action::signOut, "signed out");
  forgetKeptSignIn();
  who = SignedIn{};
  Session::current().trusted = false;
}

TSignInForm::TSignInForm() : TWebForm("SignInForm") {
  setFormCaption("Sign in");
  setClientWidth(360);
  setClientHeight(200);

  lblName = new TWebLabel(this, "lblName");
  lblName->setBounds(20, 14, 200, 18);
  lblName->setCaption("Name:");
  edName = new TWebEdit(this, "edName");
  edName->setBounds(20, 34, 320, 24);
  edName->setMaxLength(static_cast<int>(accounts::kMaxSigninLength));
  lblName->setFocusControl(edName);

  lblPassword = new TWebLabel(this, "lblPassword");
  lblPassword->setBounds(20, 66, 200, 18);
  lblPassword->setCaption("Password:");
  edPassword = new TWebEdit(this, "edPassword");
  edPassword->setBounds(20, 86, 320, 24);
  edPassword->setPasswordChar(true);
  edPassword->setMaxLength(static_cast<int>(accounts::kMaxPasswordLength));
  lblPassword->setFocusControl(edPassword);

  cbKeep = new TWebCheckBox(this, "cbKeep");
  cbKeep->setBounds(20, 118, 320, 20);
  cbKeep->setCaption("Keep me signed in");

  btnSignIn = commandButton(this, "btnSignIn", "Sign in", 120, 150, 105, 35);
  btnSignIn->OnClick = [this](TControl* sender) { btnSignInClick(sender); };

  btnCancel = commandButton(this, "btnCancel", "Cancel", 235, 150, 105, 35);
  btnCancel->OnClick = [this](TControl* sender) { btnCancelClick(sender); };
}

void TSignInForm::btnSignInClick(TControl* Sender) {
  Session& session = Session::current();
  const std::string& address = session.origin().remoteAddress;
  std::string password = edPassword->Text();
  edPassword->setText("");
  data::Connection& db = MainModule().sqldb;

  if (sharedPasswordSignsIn()) {
    if (long long wait = throttle().waitFor(address); wait > 0) {
      ShowMessage("Please wait " + std::to_string(wait) + " seconds before the next try.");
      return;
    }
    if (!sameSecret(password, MainModule().settings.editorPassword)) {
      throttle().failed(address);
      ShowMessage("Wrong password.");
      return;
    }
    throttle().succeeded(address);
    SignedIn who;
    who.signin = "editor password";
    who.displayName = "Editor";
    who.role = Role::administrator;
    finish(who, false);
    return;
  }

  // A name no account can have is counted against the address alone.
  const std::string name = trimmedName(edName->Text());
  const bool possibleName = accounts::signinProblem(name).empty();
    if (long long wait = possibleName ? throttle().waitFor(address, name) : throttle().waitFor(address); wait > 0) {
    ShowMessage("Please wait " + std::to_string(wait) + " seconds before the next try.");
    return;
  }
  std::optional<accounts::Account> account;
  if (password.size() <= accounts::kMaxPasswordLength && possibleName) account = accounts::find(db, name);
  const bool usable = account && !account->disabled;
  if (!accounts::passwordMatches(usable ? account->passhash : "", password) || !usable) {
    if (possibleName) throttle().failed(address, name);
    else throttle().failed(address);
    SignedIn typed;
    typed.signin = name;
    auditAs(db, typed, address, audit_action::signInFailed, "wrong name or password");
    ShowMessage("Wrong name or password.");
    return;
  }
  throttle().succeeded(address, name);
  if (!account->mustChange) {
    finish(accounts::signedInAs(*account), cbKeep->Checked());
    return;
  }
  // A password an administrator set is used once: the person chooses their own now.
  const bool keep = cbKeep->Checked();
  PasswordForm()->ChoosePassword(*account, [this, keep](TWebForm* sender, int modalResult) {
    if (modalResult != mrOk) return;
    auto* chosen = static_cast<TPasswordForm*>(sender);
    std::optional<accounts::Account> account = accounts::findById(MainModule().sqldb, chosen->accountId);
    if (account) finish(accounts::signedInAs(*account), keep);
  });
}

void TSignInForm::finish(const SignedIn& who, bool keep) {
  MainModule().signedIn = who;
  Session::current().trusted = true;
  audit(audit_action::signIn, keep ? "signed in, kept" : "signed in");
  forgetOldAuditLines(MainModule().sqldb, MainModule().settings.auditDays);
  if (keep && who.accountId != 0) keepSignIn();
  setModalResult(mrOk);
}

void TSignInForm::btnCancelClick(TControl* Sender) { setModalResult(mrCancel); }

TSignInForm* SignInForm() { return Session::current().formInstance<TSignInForm>(); }
