/*
 * Builds each browser session's module. Construction reads the site setup through a query on a
 * pooled connection and fetches the five page scripts. The scripts come from a cache shared by the
 * whole process, which rereads a file only once it has changed on disk. The constructor marks the
 * setup and theme queries for shared reads and pins content reads to the current content version
 * before anything is read. requestEnded undoes that pin and releases the connection after each
 * request. Role names convert both ways, and loadLines and textOf turn a file into lines and lines
 * back into CR LF text.
 */
#include "session/MainModule.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <sys/stat.h>

// The match is exact and case-sensitive, so "Administrator" or " editor" gives Role::none.
Role roleNamed(const std::string& text) {
  if (text == "administrator") return Role::administrator;
  if (text == "editor") return Role::editor;
  if (text == "writer") return Role::writer;
  return Role::none;
}

const char* roleName(Role role) {
  switch (role) {
    case Role::administrator: return "administrator";
    case Role::editor: return "editor";
    case Role::writer: return "writer";
    // none falls out of the switch and gets the empty text below, as does any value outside the
    // enum.
    case Role::none: break;
  }
  return "";
}

// {"a", "b"} gives "a\r\nb\r\n": the last line gets an end too, and an empty list gives an empty
// text.
std::string textOf(const TStringList& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

TStringList loadLines(const std::string& path) {
  // Binary mode keeps each CR so the loop below can strip it itself, which reads CR LF and LF
  // files alike.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // errno is copied at once, before building the message calls functions that may change it.
    int error = errno;
    throw std::runtime_error("I/O error " + std::to_string(error) + ": " + std::strerror(error) +
                             " (" + path + ")");
  }
  TStringList lines;
  std::string line;
  // getline also returns a last line that has no end. A file ending in a newline adds no empty
  // line, and an empty file gives no lines.
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // The loop always ends with eof or fail at the end of the file, which is normal; only bad()
  // marks a read that went wrong.
  if (file.bad()) throw std::runtime_error("I/O error reading " + path);
  return lines;
}

namespace {

// The lines and their joined text are made together from one read, so both always match.
struct PageScript {
  web::SharedLines lines;
  web::SharedText text;
};

// A page script as every session gets it. The files are the same for every session, so the
// process reads one again only when it has changed on disk (another time, size or file) and
// otherwise hands out what it read before: a session start costs a look at the file, not a
// read. A file that cannot be looked at is read as before, which names the reason it fails.
PageScript pageScript(const std::string& path) {
  // One cache entry: the stat result taken just before the file was read, and what was made from
  // that read.
  struct Known {
    struct stat seen {};
    PageScript script;
  };
  // These are static, so one map and one lock serve every session and thread of the process.
  static std::mutex mutex;
  static std::unordered_map<std::string, Known> known;
  struct stat now {};
  const bool looked = ::stat(path.c_str(), &now) == 0;
  // Inode and device catch a file replaced by another one; size and both times catch an edit in
  // place.
  auto same = [&](const struct stat& seen) {
    return seen.st_ino == now.st_ino && seen.st_dev == now.st_dev && seen.st_size == now.st_size &&
           seen.st_mtim.tv_sec == now.st_mtim.tv_sec && seen.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
           seen.st_ctim.tv_sec == now.st_ctim.tv_sec && seen.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
  };
  // The lock covers only the lookup and the store. The file is read without it, so two sessions
  // may both read a changed file, and the later store wins.
  if (looked) {
    std::lock_guard lock(mutex);
    auto it = known.find(path);
    if (it != known.end() && same(it->second.seen)) return it->second.script;
  }
  // When stat failed, control comes straight here, and loadLines raises the error that names the
  // reason.
  web::SharedLines lines = web::internLines(path, loadLines(path));
  PageScript script{lines, web::shareText(textOf(*lines))};
  // A file written within the last moments may be written again within the same tick of the
  // file system's clock, leaving the same time and size: it is kept only once it has settled.
  const bool settled = std::time(nullptr) - std::max(now.st_mtim.tv_sec, now.st_ctim.tv_sec) >= 2;
  if (looked && settled) {
    std::lock_guard lock(mutex);
    known[path] = Known{now, script};
  }
  return script;
}

}  // namespace

// Member order matters: both queries are built on sqldb, which is declared before them. In this
// list, settings is the parameter being moved into the member.
TMainModule::TMainModule(SessionSettings settings)
    : settings(std::move(settings)),
      sqldb(data::Pool::shared()),
      setupQuery(sqldb, "setupQuery", {"select *", "from setup;"},
                 {"setup_id", "sitename", "slogan", "baseurl", "theme_id", "imgFolder", "breakingnews", "showlayoutaids"}),
      themeQuery(sqldb, "themeQuery", {"select *", "from theme", "where theme_id=:theme_id;"},
                 {"theme_id", "title", "imgLogo80url", "imgLogo50url", "menubgcol",
                  "menutextcol", "menuhovercol", "menuFont", "menuLineCol", "showslogan",
                  "sloganFont", "sloganTextcol", "sloganXPos", "sloganTop", "siteWidth",
                  "siteBgCol", "sidePanelCol", "topPanelCol", "headerBgCol"}) {
  // Shared reads and the version pin are set before MainModuleCreate, so the setup read there
  // already happens at the pinned version.
  suppressContextMenu = true;
  setupQuery.setSharedRead();
  themeQuery.setSharedRead();
  shareContentReads();
  MainModuleCreate();
}

TMainModule::~TMainModule() { MainModuleDestroy(); }

// Without a contentVersion function nothing is pinned, and each read asks the database.
void TMainModule::shareContentReads() {
  if (settings.contentVersion) sqldb.readAtVersion(settings.contentVersion(sqldb));
}

// The pin is cleared before the connection is released, so a later request reads current content
// unless it pins again.
void TMainModule::requestEnded() {
  sqldb.readAtVersion(std::nullopt);
  sqldb.release();
}

void TMainModule::MainModuleCreate() {
  // This width holds until loadTheme finds a theme row; loadTheme leaves it unchanged when there
  // is none.
  curTheme.siteWidth = 1280;
  loadSetup();
  sqldb.open();
  // The lambda stores the text in the member it is given and returns the lines, so each script
  // fills both of its members from one cached read.
  auto script = [](const std::string& path, web::SharedText& text) {
    PageScript read = pageScript(path);
    text = std::move(read.text);
    return std::move(read.lines);
  };
  deskScript = script("files/deskscript.html", deskPageScript);
  menuScript = script("files/menuscript.html", menuPageScript);
  ftScript = script("files/ftscript.html", ftPageScript);
  headerScript = script("files/headerscript.html", headerPageScript);
  tickerScript = script("files/tickerscript.html", tickerPageScript);
}

// Drops this session's own lines and texts; the cache in pageScript keeps its own copy of each
// PageScript.
void TMainModule::MainModuleDestroy() {
  deskScript.reset();
  menuScript.reset();
  ftScript.reset();
  headerScript.reset();
  tickerScript.reset();
  deskPageScript.reset();
  menuPageScript.reset();
  ftPageScript.reset();
  headerPageScript.reset();
  tickerPageScript.reset();
}

void TMainModule::loadSetup() {
  // Closing first lets loadSetup be called again later to reread the setup.
  if (setupQuery.isOpen()) setupQuery.close();
  setupQuery.open();
  // With no setup row, every field keeps its previous value, which is the member's default on the
  // first load.
  if (setupQuery.recordCount() > 0) {
    siteName = setupQuery.fieldByName("sitename").asString();
    baseURL = setupQuery.fieldByName("baseurl").asString();
    siteSlogan = setupQuery.fieldByName("slogan").asString();
    curTheme_id = static_cast<int>(setupQuery.fieldByName("theme_id").asInteger());
    imgFolder = setupQuery.fieldByName("imgFolder").asString();
    breakingNews = setupQuery.fieldByName("breakingnews").asString();
    // Any non-zero value turns the aids on.
    showLayoutAids = setupQuery.fieldByName("showlayoutaids").asInteger() != 0;
  }
  setupQuery.close();
}

// Reads the theme named by curTheme_id, so loadSetup must run before it. With no matching row,
// curTheme keeps its previous values.
void TMainModule::loadTheme() {
  if (themeQuery.isOpen()) themeQuery.close();
  themeQuery.setInteger("theme_id", curTheme_id);
  themeQuery.open();
  if (themeQuery.recordCount() > 0) {
    auto text = [this](const char* column) { return themeQuery.fieldByName(column).asString(); };
    curTheme.title = text("title");
    curTheme.imgLogo80Url = text("imgLogo80URL");
    curTheme.imgLogo50Url = text("imgLogo50URL");
    curTheme.menuBgCol = text("menubgcol");
    curTheme.headerBgCol = text("headerbgcol");
    curTheme.siteBgCol = text("sitebgcol");
    curTheme.sidePanelCol = text("sidepanelcol");
    curTheme.topPanelCol = text("toppanelcol");
    curTheme.menuLineCol = text("menulinecol");
    curTheme.menuTextCol = text("menutextcol");
    curTheme.menuHoverCol = text("menuhovercol");
    curTheme.menuFont = text("menufont");
    curTheme.sloganFont = text("sloganfont");
    curTheme.siteWidth = static_cast<int>(themeQuery.fieldByName("siteWidth").asInteger());
  }
  themeQuery.close();
}

TMainModule& MainModule() { return web::Session::current().moduleAs<TMainModule>(); }
