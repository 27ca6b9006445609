#pragma once
// The session module: one per browser session. It owns the session's database
// connection (borrowed from the process's pool for each request), the site setup, the
// current theme and the page scripts.

#include <functional>
#include <string>
#include <vector>

#include "data/Connection.h"
#include "data/Pool.h"
#include "data/Query.h"
#include "session/SignedIn.h"
#include "web/Session.h"
#include "web/SharedLines.h"
#include "web/SharedText.h"

struct themeTYpe {
  std::string title;
  std::string imgLogo80Url;
  std::string imgLogo50Url;
  std::string headerBgCol;
  std::string sloganFont;
  std::string menuBgCol;
  std::string sidePanelCol;
  std::string topPanelCol;
  std::string siteBgCol;
  std::string menuLineCol;
  std::string menuTextCol;
  std::string menuHoverCol;
  std::string menuFont;
  int siteWidth = 0;
};

// A page script as a list of lines; its text is every line followed by CR LF.
using TStringList = std::vector<std::string>;
std::string textOf(const TStringList& lines);

// Reads a text file into lines ending in CR LF or LF; a last line without an end is
// read too. Raises an error naming the file and the system's reason when it cannot be
// opened.
TStringList loadLines(const std::string& path);

// What the server hands every session when it begins: where the site's data folder is and
// who may edit.
struct SessionSettings {
  std::string dataPath;        // the data folder (images/ and temp/ below it), ending with "/"
  std::string editorPassword;  // the password that signs an editor in; empty: nobody signs in
  // Browsers on the server's own machine edit without signing in (the desktop demo).
  bool localEditing = false;
  int auditDays = 365;  // how long audit lines are kept
  int previewHours = 48;  // how long a preview link lets anybody read a story not yet published
  int trashDays = 30;     // how long a deleted story waits in the trash
  // Reads the version of the site's content as the session begins, on the session's
  // connection: what its start reads of the content (setup, theme, menu, stories) it shares
  // with every start at that version. Empty: the start asks the database for all of it.
  std::function<std::uint64_t(data::Connection&)> contentVersion;
};

class TMainModule : public web::TWebMainModule {
public:
  explicit TMainModule(SessionSettings settings);
  ~TMainModule() override;
  // Gives the database connection back to the pool between requests.
  void requestEnded() override;

  const SessionSettings settings;
  data::Connection sqldb;
  data::Query setupQuery;
  data::Query themeQuery;

  // The page scripts as each session starts; the process reads a file again only once it
  // has changed, and sessions that read the same text share one list. A script whose file
  // could not be read has no list.
  web::SharedLines deskScript;
  web::SharedLines menuScript;
  web::SharedLines ftScript;
  web::SharedLines headerScript;
  web::SharedLines tickerScript;
  // The same scripts as whole texts, the part of a frame's HTML that the browser fetches
  // once and keeps (TWebHTMLFrame::setPageScript); empty when the file could not be read.
  web::SharedText deskPageScript;
  web::SharedText menuPageScript;
  web::SharedText ftPageScript;
  web::SharedText headerPageScript;
  web::SharedText tickerPageScript;

  std::string imgFolder;
  std::string siteName;
  std::string siteSlogan;
  std::string baseURL;
  std::string breakingNews;  // the front page's breaking-news line
  // Whether readers see the front page's layout aids (the ticker script's memo, the three
  // labels, the badge box); off on a public site.
  bool showLayoutAids = false;
  SignedIn signedIn;         // who edits in this session; nobody until a sign-in
  bool keptSignInTried = false;  // the browser's kept sign-in, if any, was looked at
  int curTheme_id = 0;
  themeTYpe curTheme;

  void loadSetup();
  void loadTheme();
  // For the rest of the request, what the session reads of the content (setup, theme, menu,
  // stories) is read once for every session at the content's version as it stands now (see
  // SessionSettings::contentVersion): for the start, and for the front page's refresh when
  // the content changed, which every open page asks for at once.
  void shareContentReads();

private:
  void MainModuleCreate();
  void MainModuleDestroy();
};

// The session module of the session whose request is being served.
TMainModule& MainModule();
