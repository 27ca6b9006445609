#include "session/MainModule.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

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
    case Role::none: break;
  }
  return "";
}

std::string textOf(const TStringList& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

TStringList loadLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    int error = errno;
    throw std::runtime_error("I/O error " + std::to_string(error) + ": " + std::strerror(error) +
                             " (" + path + ")");
  }
  TStringList lines;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (file.bad()) throw std::runtime_error("I/O error reading " + path);
  return lines;
}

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
  suppressContextMenu = true;
  MainModuleCreate();
}

TMainModule::~TMainModule() { MainModuleDestroy(); }

void TMainModule::requestEnded() { sqldb.release(); }

void TMainModule::MainModuleCreate() {
  curTheme.siteWidth = 1280;
  loadSetup();
  sqldb.open();
  auto script = [](const std::string& path, web::SharedText& text) {
    web::SharedLines lines = web::internLines(path, loadLines(path));
    text = web::shareText(textOf(*lines));
    return lines;
  };
  deskScript = script("files/deskscript.html", deskPageScript);
  menuScript = script("files/menuscript.html", menuPageScript);
  ftScript = script("files/ftscript.html", ftPageScript);
  headerScript = script("files/headerscript.html", headerPageScript);
  tickerScript = script("files/tickerscript.html", tickerPageScript);
}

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
  if (setupQuery.isOpen()) setupQuery.close();
  setupQuery.open();
  if (setupQuery.recordCount() > 0) {
    siteName = setupQuery.fieldByName("sitename").asString();
    baseURL = setupQuery.fieldByName("baseurl").asString();
    siteSlogan = setupQuery.fieldByName("slogan").asString();
    curTheme_id = static_cast<int>(setupQuery.fieldByName("theme_id").asInteger());
    imgFolder = setupQuery.fieldByName("imgFolder").asString();
    breakingNews = setupQuery.fieldByName("breakingnews").asString();
    showLayoutAids = setupQuery.fieldByName("showlayoutaids").asInteger() != 0;
  }
  setupQuery.close();
}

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
