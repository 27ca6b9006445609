#include "editor/SiteSetupUnit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "data/Transaction.h"
#include "editor/CommandButton.h"
#include "editor/PictureUpload.h"
#include "editor/SignInUnit.h"
#include "session/MainModule.h"

using namespace web;

namespace {

// The lengths of the columns the tabs write.
constexpr int kSiteNameLength = 45, kSloganLength = 45, kBaseUrlLength = 100, kThemeTitleLength = 45,
              kColourLength = 45, kFontLength = 45, kLogoLength = 145, kMenuTitleLength = 45,
              kBreakingLength = 200, kTickerLabelLength = 45, kTickerValueLength = 45, kHeadlineLength = 200;
// The ticker's change is a DECIMAL(7,2): per cent with two decimals, below 100000 either way.
constexpr double kLargestChange = 99999.99;

TWebLabel* label(TControl* parent, const std::string& name, const std::string& caption, int left, int top,
                 int width = 130) {
  auto* control = new TWebLabel(parent, name);
  control->setBounds(left, top + 3, width, 17);
  control->setCaption(caption);
  return control;
}

TWebEdit* edit(TControl* parent, const std::string& name, TWebLabel* caption, int left, int top, int width,
               int maxLength) {
  auto* control = new TWebEdit(parent, name);
  control->setBounds(left, top, width, 23);
  control->setMaxLength(maxLength);
  caption->setFocusControl(control);
  return control;
}

// Blanks and control characters at both ends do not count.
std::string trimmed(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// A text that is too long for its column is refused with the field's name.
bool fits(const std::string& text, std::size_t limit, const std::string& field) {
  if (fitsColumn(text, limit)) return true;
  ShowMessage(field + " may be at most " + std::to_string(limit) + " characters long.");
  return false;
}

// A picture address the header can load: a path of this site. A browser reads "//host/x"
// and "/\host/x" as another site's address, and the pages' security policy loads pictures
// from this site only, so an address of another site would show nothing.
bool isSitePath(const std::string& text) {
  return text.empty() || (text[0] == '/' && (text.size() == 1 || (text[1] != '/' && text[1] != '\\')));
}

// The ticker's change in per cent: a number such as "0.62", "-1.5" or "3"; nothing otherwise.
std::optional<std::string> changeOf(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  std::size_t digits = 0, decimals = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] == '.' && !point) point = true;
    else if (std::isdigit(static_cast<unsigned char>(text[i]))) (point ? decimals : digits)++;
    else return std::nullopt;
  }
  if (digits + decimals == 0 || decimals > 2) return std::nullopt;
  if (std::abs(std::strtod(text.c_str(), nullptr)) > kLargestChange) return std::nullopt;
  return text[0] == '+' ? text.substr(1) : text;
}

}  // namespace

std::optional<TColor> siteColour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  const unsigned long rgb = std::stoul(text.substr(1), nullptr, 16);
  return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

bool fitsColumn(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++characters;
  return characters <= limit;
}

bool editorMayChangeSite() {
  if (mayEdit()) return true;
  ShowMessage("Only editors may change the site.");
  return false;
}

// ---- CMS Setup ----------------------------------------------------------------------------

TSiteSetupTab::TSiteSetupTab(TControl* sheet)
    : setupQuery(MainModule().sqldb, "siteSetupQuery",
                 {"select setup_id, sitename, slogan, baseurl, theme_id", "from setup order by setup_id limit 1;"},
                 {"setup_id", "sitename", "slogan", "baseurl", "theme_id"}),
      themesQuery(MainModule().sqldb, "themesQuery", {"select theme_id, title from theme order by theme_id;"},
                  {"theme_id", "title"}),
      themeQuery(MainModule().sqldb, "editThemeQuery", {"select * from theme where theme_id=:theme_id;"}),
      saveSetupQuery(MainModule().sqldb, "saveSetupQuery",
                     {"update setup set sitename=:sitename, slogan=:slogan, baseurl=:baseurl, theme_id=:theme_id",
                      "order by setup_id limit 1;"}),
      addSetupQuery(MainModule().sqldb, "addSetupQuery",
                    {"insert into setup (sitename, slogan, baseurl, theme_id, imgFolder)",
                     "select :sitename, :slogan, :baseurl, :theme_id, '/images/' from dual",
                     "where not exists (select 1 from setup);"}),
      saveThemeQuery(MainModule().sqldb, "saveThemeQuery",
                     {"update theme set title=:title, menubgcol=:menubgcol, menutextcol=:menutextcol,",
                      "menuhovercol=:menuhovercol, menuLineCol=:menuLineCol, sloganTextcol=:sloganTextcol,",
                      "headerBgCol=:headerBgCol, siteBgCol=:siteBgCol, sidePanelCol=:sidePanelCol,",
                      "topPanelCol=:topPanelCol, menuFont=:menuFont, sloganFont=:sloganFont,",
                      "imgLogo80url=:imgLogo80url, imgLogo50url=:imgLogo50url",
                      "where theme_id=:theme_id;"}) {
  auto* l = label(sheet, "lblSiteName", "Site name:", 16, 16);
  edSiteName = edit(sheet, "edSiteName", l, 160, 16, 320, kSiteNameLength);
  l = label(sheet, "lblSlogan", "Slogan:", 16, 46);
  edSlogan = edit(sheet, "edSlogan", l, 160, 46, 320, kSloganLength);
  l = label(sheet, "lblBaseUrl", "Base URL:", 16, 76);
  edBaseUrl = edit(sheet, "edBaseUrl", l, 160, 76, 320, kBaseUrlLength);
  l = label(sheet, "lblTheme", "Theme in use:", 16, 106);
  cbTheme = new TWebComboBox(sheet, "cbTheme");
  cbTheme->setBounds(160, 106, 190, 23);
  l->setFocusControl(cbTheme);
  btnEditTheme = commandButton(sheet, "btnEditTheme", "Edit Theme", 360, 102, 120, 31);
  btnEditTheme->OnClick = [this](TControl*) { btnEditThemeClick(); };

  lblEditing = new TWebLabel(sheet, "lblEditing");
  lblEditing->setBounds(16, 146, 464, 19);
  lblEditing->setFont("", -14, clBlack, true);
  l = label(sheet, "lblThemeTitle", "Theme name:", 16, 174);
  edThemeTitle = edit(sheet, "edThemeTitle", l, 160, 174, 190, kThemeTitleLength);

  const struct {
    const char* column;
    const char* caption;
  } colourColumns[] = {
      {"headerBgCol", "Header background:"}, {"menubgcol", "Menu background:"}, {"menutextcol", "Menu text:"},
      {"menuhovercol", "Menu highlight:"},   {"menuLineCol", "Menu line:"},      {"sloganTextcol", "Slogan text:"},
      {"siteBgCol", "Page background:"},     {"sidePanelCol", "Side columns:"}, {"topPanelCol", "Top strip:"},
  };
  int top = 204;
  for (const auto& c : colourColumns) {
    const std::string name = c.column;
    auto* caption = label(sheet, "lbl" + name, c.caption, 16, top);
    auto* field = edit(sheet, "ed" + name, caption, 160, top, 110, kColourLength);
    auto* swatch = new TWebPanel(sheet, "sw" + name);
    swatch->setBounds(278, top, 40, 23);
    swatch->setBorderStyle(TBorderStyle::ubsSingle);
    colours.push_back({c.column, caption, field, swatch});
    top += 30;
  }

  const struct {
    const char* column;
    const char* caption;
  } fontColumns[] = {{"menuFont", "Menu font:"}, {"sloganFont", "Slogan font:"}};
  top = 16;
  for (const auto& f : fontColumns) {
    auto* caption = label(sheet, std::string("lbl") + f.column, f.caption, 520, top, 150);
    fonts.push_back({f.column, caption, edit(sheet, std::string("ed") + f.column, caption, 680, top, 340, kFontLength)});
    top += 30;
  }
  const struct {
    const char* column;
    const char* caption;
    int width, height;
  } logoColumns[] = {{"imgLogo80url", "Logo, wide screens:", 300, 64},
                     {"imgLogo50url", "Logo, small screens:", 190, 40}};
  top = 106;
  for (const auto& g : logoColumns) {
    const std::string name = g.column;
    auto* caption = label(sheet, "lbl" + name, g.caption, 520, top, 150);
    logos.push_back({g.column, caption, edit(sheet, "ed" + name, caption, 680, top, 230, kLogoLength)});
    const std::size_t which = logos.size() - 1;
    auto* upload = commandButton(sheet, ("btnUpload" + std::to_string(which + 1)).c_str(), "Upload Logo", 916, top - 4,
                                 104, 31);
    logoButtons.push_back(upload);
    upload->OnClick = [this, which](TControl*) {
      if (!editorMayChangeSite()) return;
      uploadFor_ = which;
      logoUpload->Execute();
    };
    auto* image = new TWebImage(sheet, "img" + name);
    image->setBounds(680, top + 30, g.width, g.height);
    logoImages.push_back(image);
    top += 30 + g.height + 20;
  }

  btnSave = commandButton(sheet, "btnSaveSetup", "Save Setup", 680, 440, 150, 43);
  btnSave->OnClick = [this](TControl*) { btnSaveClick(); };

  logoUpload = new TWebFileUpload(sheet, "logoUpload");
  logoUpload->OnCompleted = [this](TControl*, UploadedFile& file) { logoUploadCompleted(file); };
}

void TSiteSetupTab::load() {
  if (setupQuery.isOpen()) setupQuery.close();
  setupQuery.open();
  long long inUse = 0;
  if (setupQuery.hasRow()) {
    edSiteName->setText(setupQuery.fieldByName("sitename").asString());
    edSlogan->setText(setupQuery.fieldByName("slogan").asString());
    edBaseUrl->setText(setupQuery.fieldByName("baseurl").asString());
    inUse = setupQuery.fieldByName("theme_id").asInteger();
  }
  setupQuery.close();

  if (themesQuery.isOpen()) themesQuery.close();
  themesQuery.open();
  std::vector<std::string> titles;
  themeIds.clear();
  int chosen = -1;
  for (themesQuery.first(); !themesQuery.eof(); themesQuery.next()) {
    themeIds.push_back(themesQuery.fieldByName("theme_id").asInteger());
    titles.push_back(themesQuery.fieldByName("title").asString());
    if (themeIds.back() == inUse) chosen = static_cast<int>(themeIds.size()) - 1;
  }
  themesQuery.close();
  cbTheme->setItems(titles);
  cbTheme->setItemIndex(chosen);
  showTheme(chosen >= 0 ? inUse : (themeIds.empty() ? 0 : themeIds.front()));
}

void TSiteSetupTab::close() {
  setupQuery.close();
  themesQuery.close();
  themeQuery.close();
}

void TSiteSetupTab::showTheme(long long themeId) {
  editedThemeId = 0;
  if (themeQuery.isOpen()) themeQuery.close();
  themeQuery.setInteger("theme_id", themeId);
  themeQuery.open();
  const bool found = themeQuery.hasRow();
  auto text = [&](const char* column) { return found ? themeQuery.fieldByName(column).asString() : std::string(); };
  if (found) editedThemeId = themeId;
  edThemeTitle->setText(text("title"));
  for (auto& c : colours) c.edit->setText(text(c.column));
  for (auto& f : fonts) f.edit->setText(text(f.column));
  for (auto& g : logos) g.edit->setText(text(g.column));
  themeQuery.close();
  lblEditing->setCaption(found ? "Colours, fonts and logos of theme \u201c" + edThemeTitle->Text() + "\u201d"
                               : "There is no theme to edit.");
  showSwatches();
  for (std::size_t i = 0; i < logos.size(); ++i) showLogo(i);
}

void TSiteSetupTab::showSwatches() {
  for (auto& c : colours) {
    const std::optional<TColor> colour = siteColour(trimmed(c.edit->Text()));
    c.swatch->setColor(colour.value_or(clNone));
    c.swatch->setCaption(colour ? "" : "?");
  }
}

void TSiteSetupTab::showLogo(std::size_t which) {
  const std::string address = logos[which].edit->Text();
  const std::string& folder = MainModule().imgFolder;
  std::error_code error;
  if (!folder.empty() && address.starts_with(folder) && address.find("..") == std::string::npos) {
    const std::string path = imageFolderOnDisk() + address.substr(folder.size());
    if (std::filesystem::is_regular_file(path, error)) {
      try {
        logoImages[which]->loadFromFile(path);
        return;
      } catch (const std::exception&) {
        // Not a picture the editor can show: the field still says what is stored.
      }
    }
  }
  logoImages[which]->clear();
}

void TSiteSetupTab::btnEditThemeClick() {
  if (!editorMayChangeSite()) return;
  const int index = cbTheme->ItemIndex();
  if (index < 0 || index >= static_cast<int>(themeIds.size())) {
    ShowMessage("Please choose a theme.");
    return;
  }
  showTheme(themeIds[index]);
}

void TSiteSetupTab::btnSaveClick() {
  if (!editorMayChangeSite()) return;
  showSwatches();
  const std::string siteName = trimmed(edSiteName->Text());
  const std::string slogan = trimmed(edSlogan->Text());
  const std::string baseUrl = trimmed(edBaseUrl->Text());
  const int index = cbTheme->ItemIndex();
  if (siteName.empty()) {
    ShowMessage("Please fill in the site name.");
    return;
  }
  if (!baseUrl.starts_with("http://") && !baseUrl.starts_with("https://")) {
    ShowMessage("The base URL must begin with http:// or https://.");
    return;
  }
  if (index < 0 || index >= static_cast<int>(themeIds.size())) {
    ShowMessage("Please choose the theme in use.");
    return;
  }
  if (!fits(siteName, kSiteNameLength, "The site name") || !fits(slogan, kSloganLength, "The slogan") ||
      !fits(baseUrl, kBaseUrlLength, "The base URL"))
    return;
  if (editedThemeId != 0) {
    if (!fits(trimmed(edThemeTitle->Text()), kThemeTitleLength, "The theme name")) return;
    for (auto& c : colours) {
      const std::string value = trimmed(c.edit->Text());
      if (!siteColour(value)) {
        ShowMessage(c.label->Caption() + " \u201c" + value.substr(0, 45) +
                    "\u201d is not a colour. Write it as # and six hexadecimal digits, e.g. #7A1712.");
        return;
      }
    }
    for (auto& f : fonts)
      if (!fits(trimmed(f.edit->Text()), kFontLength, f.label->Caption())) return;
    for (auto& g : logos) {
      const std::string value = trimmed(g.edit->Text());
      if (!fits(value, kLogoLength, g.label->Caption())) return;
      if (!isSitePath(value)) {
        ShowMessage(g.label->Caption() + " must be a path of this site, such as /images/logo.png: pictures from "
                    "other sites are not shown on its pages.");
        return;
      }
    }
  }

  // The setup and its theme are saved together or not at all.
  data::Transaction transaction(MainModule().sqldb);
  saveSetupQuery.setString("sitename", siteName);
  saveSetupQuery.setString("slogan", slogan);
  saveSetupQuery.setString("baseurl", baseUrl);
  saveSetupQuery.setInteger("theme_id", themeIds[index]);
  saveSetupQuery.execSQL();
  // A site without its setup row gets one.
  addSetupQuery.setString("sitename", siteName);
  addSetupQuery.setString("slogan", slogan);
  addSetupQuery.setString("baseurl", baseUrl);
  addSetupQuery.setInteger("theme_id", themeIds[index]);
  addSetupQuery.execSQL();
  if (editedThemeId != 0) {
    saveThemeQuery.setString("title", trimmed(edThemeTitle->Text()));
    for (auto& c : colours) saveThemeQuery.setString(c.column, trimmed(c.edit->Text()));
    for (auto& f : fonts) saveThemeQuery.setString(f.column, trimmed(f.edit->Text()));
    for (auto& g : logos) saveThemeQuery.setString(g.column, trimmed(g.edit->Text()));
    saveThemeQuery.setInteger("theme_id", editedThemeId);
    saveThemeQuery.execSQL();
  }
  transaction.commit();
  const long long edited = editedThemeId;
  load();
  if (edited != 0) showTheme(edited);
  ShowMessage("The setup is saved. New visitors see it from their next page load on.");
}

void TSiteSetupTab::logoUploadCompleted(UploadedFile& file) {
  if (!editorMayChangeSite()) return;
  std::optional<std::string> stored = storeUploadedPicture(file);
  if (!stored || uploadFor_ >= logos.size()) return;
  logos[uploadFor_].edit->setText(MainModule().imgFolder + *stored);
  showLogo(uploadFor_);
  ShowMessage("The logo " + *stored + " is uploaded; Save Setup puts it on the site.");
}

// ---- ordered lists ------------------------------------------------------------------------

TOrderedListTab::TOrderedListTab(data::Connection& connection, const std::string& name, std::string listName,
                                 std::vector<std::string> select, std::string idColumn,
                                 std::vector<std::string> renumber, std::vector<std::string> remove)
    : listQuery(connection, name, std::move(select)),
      model(listQuery),
      listName_(std::move(listName)),
      idColumn_(std::move(idColumn)),
      renumberQuery_(connection, name + "Renumber", std::move(renumber)),
      removeQuery_(connection, name + "Remove", std::move(remove)) {}

long long TOrderedListTab::currentId() {
  if (!listQuery.isOpen() || !listQuery.hasRow()) {
    ShowMessage("Please choose an entry in the list first.");
    return 0;
  }
  return listQuery.fieldByName(idColumn_).asInteger();
}

void TOrderedListTab::showRow(long long id) {
  if (listQuery.isOpen()) listQuery.refresh();
  else listQuery.open();
  for (std::size_t row = 0; row < listQuery.recordCount(); ++row) {
    listQuery.moveTo(row);
    if (listQuery.fieldByName(idColumn_).asInteger() == id) return;
  }
  listQuery.moveTo(0);
}

void TOrderedListTab::buildList(TControl* sheet, TControl* panel, const std::string& kind, const char* change,
                                int top, int height, const std::string& gridName, std::vector<TGridColumn> columns) {
  auto button = [&](const std::string& action, const char* caption, int left) {
    return commandButton(panel, ("btn" + kind + action).c_str(), caption, left, top, 100, height);
  };
  btnAdd = button("Add", "Add", 10);
  btnChange = button(change, change, 114);
  btnUp = button("Up", "Move Up", 218);
  btnUp->OnClick = [this](TControl*) { move(-1); };
  btnDown = button("Down", "Move Down", 322);
  btnDown->OnClick = [this](TControl*) { move(+1); };
  btnRemove = button("Remove", "Remove", 426);
  btnRemove->OnClick = [this](TControl*) { btnRemoveClick(); };
  grid = new TWebDBGrid(sheet, gridName);
  grid->setAlign(TAlign::alClient);
  grid->DataSource = &model;
  grid->Columns = std::move(columns);
}

// Asks first, naming the row; only Remove removes, and it removes the row asked about.
void TOrderedListTab::btnRemoveClick() {
  if (!editorMayChangeSite()) return;
  const long long id = currentId();
  if (id == 0) return;
  grid->form()->Confirm("Remove \u201c" + currentItem() + "\u201d from the " + listName_ + "?", "Remove", "Cancel",
                        [this, id](int button) {
                          if (button != 0 || !editorMayChangeSite()) return;
                          removeQuery_.setInteger("id", id);
                          removeQuery_.execSQL();
                          listQuery.refresh();
                        });
}

void TOrderedListTab::move(int by) {
  if (!editorMayChangeSite()) return;
  const long long id = currentId();
  if (id == 0) return;
  std::vector<long long> ids;
  for (std::size_t row = 0; row < listQuery.recordCount(); ++row) {
    listQuery.moveTo(row);
    ids.push_back(listQuery.fieldByName(idColumn_).asInteger());
  }
  const auto at = static_cast<long long>(std::find(ids.begin(), ids.end(), id) - ids.begin());
  const long long to = at + by;
  if (to >= 0 && to < static_cast<long long>(ids.size())) {
    std::swap(ids[at], ids[to]);
    // Every row gets its place, so rows that shared one (or had none) come apart too.
    data::Transaction transaction(MainModule().sqldb);
    for (std::size_t place = 0; place < ids.size(); ++place) {
      renumberQuery_.setInteger("place", static_cast<long long>(place) + 1);
      renumberQuery_.setInteger("id", ids[place]);
      renumberQuery_.execSQL();
    }
    transaction.commit();
  }
  showRow(id);
}

// ---- Main Menu ----------------------------------------------------------------------------

TMainMenuTab::TMainMenuTab(TControl* sheet)
    : TOrderedListTab(MainModule().sqldb, "menuListQuery", "menu",
                      {"select menu_id, title, menuindex from menu where menutype_id=1", "order by menuindex, menu_id;"},
                      "menu_id", {"update menu set menuindex=:place where menu_id=:id;"},
                      {"delete from menu where menu_id=:id;"}),
      addQuery(MainModule().sqldb, "menuAddQuery",
               {"insert into menu (title, menuindex, menutype_id)",
                "select :title, coalesce(max(menuindex), 0) + 1, 1 from menu where menutype_id=1;"}),
      renameQuery(MainModule().sqldb, "menuRenameQuery", {"update menu set title=:title where menu_id=:id;"}) {
  auto* panel = new TWebPanel(sheet, "panMenuEdit");
  panel->setAlign(TAlign::alTop);
  panel->setHeight(88);
  lblTitle = label(panel, "lblMenuTitle", "Entry:", 10, 12, 60);
  edTitle = edit(panel, "edMenuTitle", lblTitle, 70, 12, 300, kMenuTitleLength);
  buildList(sheet, panel, "Menu", "Rename", 42, 40, "menuGrid",
            {{"title", "Menu entry", 300, TAlignment::taLeftJustify},
             {"menuindex", "Position", 80, TAlignment::taRightJustify}});
  btnAdd->OnClick = [this](TControl*) { btnAddClick(); };
  btnChange->OnClick = [this](TControl*) { btnRenameClick(); };
  // A click on an entry puts its title in the field, ready to be renamed.
  grid->OnClick = [this](TControl*) {
    if (listQuery.hasRow()) edTitle->setText(listQuery.fieldByName("title").asString());
  };
}

std::string TMainMenuTab::currentItem() const { return listQuery.fieldByName("title").asString(); }

void TMainMenuTab::load() {
  if (listQuery.isOpen()) listQuery.close();
  listQuery.open();
}

bool TMainMenuTab::titleIsValid(std::string& title) {
  title = trimmed(edTitle->Text());
  if (title.empty()) {
    ShowMessage("Please fill in the menu entry's title.");
    return false;
  }
  return fits(title, kMenuTitleLength, "A menu entry");
}

void TMainMenuTab::btnAddClick() {
  if (!editorMayChangeSite()) return;
  std::string title;
  if (!titleIsValid(title)) return;
  addQuery.setString("title", title);
  addQuery.execSQL();
  listQuery.refresh();
  listQuery.moveTo(listQuery.recordCount());
}

void TMainMenuTab::btnRenameClick() {
  if (!editorMayChangeSite()) return;
  std::string title;
  const long long id = currentId();
  if (id == 0 || !titleIsValid(title)) return;
  renameQuery.setString("title", title);
  renameQuery.setInteger("id", id);
  renameQuery.execSQL();
  showRow(id);
}

// ---- Ticker -------------------------------------------------------------------------------

TTickerTab::TTickerTab(TControl* sheet)
    : TOrderedListTab(MainModule().sqldb, "tickerListQuery", "ticker",
                      {"select ticker_id, tickerindex, label, value, changepct, headline from ticker",
                       "order by tickerindex, ticker_id;"},
                      "ticker_id", {"update ticker set tickerindex=:place where ticker_id=:id;"},
                      {"delete from ticker where ticker_id=:id;"}),
      breakingQuery(MainModule().sqldb, "breakingQuery",
                    {"select breakingnews from setup order by setup_id limit 1;"}, {"breakingnews"}),
      saveBreakingQuery(MainModule().sqldb, "saveBreakingQuery",
                        {"update setup set breakingnews=:line",
                         "order by setup_id limit 1;"}),
      addBreakingQuery(MainModule().sqldb, "addBreakingQuery",
                       {"insert into setup (breakingnews, imgFolder) select :line, '/images/' from dual",
                        "where not exists (select 1 from setup);"}),
      addQuery(MainModule().sqldb, "tickerAddQuery",
               {"insert into ticker (tickerindex, label, value, changepct, headline)",
                "select coalesce(max(tickerindex), 0) + 1, :label, :value, :change, :headline from ticker;"}),
      updateQuery(MainModule().sqldb, "tickerUpdateQuery",
                  {"update ticker set label=:label, value=:value, changepct=:change, headline=:headline",
                   "where ticker_id=:id;"}) {
  auto* panel = new TWebPanel(sheet, "panTickerEdit");
  panel->setAlign(TAlign::alTop);
  panel->setHeight(176);
  lblBreaking = label(panel, "lblBreaking", "Breaking news:", 10, 12, 120);
  edBreaking = edit(panel, "edBreaking", lblBreaking, 130, 12, 640, kBreakingLength);
  btnSaveBreaking = commandButton(panel, "btnSaveBreaking", "Save Line", 780, 6, 110, 35);
  btnSaveBreaking->OnClick = [this](TControl*) { btnSaveBreakingClick(); };

  auto* caption = new TWebLabel(panel, "lblTickerItems");
  caption->setBounds(10, 54, 700, 17);
  caption->setCaption("Ticker items: a market figure (label, value, change in %) or a headline.");
  auto* l = label(panel, "lblTickerLabel", "Label:", 10, 80, 50);
  edLabel = edit(panel, "edTickerLabel", l, 60, 80, 120, kTickerLabelLength);
  l = label(panel, "lblTickerValue", "Value:", 196, 80, 50);
  edValue = edit(panel, "edTickerValue", l, 246, 80, 120, kTickerValueLength);
  l = label(panel, "lblTickerChange", "Change %:", 382, 80, 80);
  edChange = edit(panel, "edTickerChange", l, 462, 80, 80, 9);
  l = label(panel, "lblHeadline", "Headline:", 10, 110, 70);
  edHeadline = edit(panel, "edHeadline", l, 80, 110, 690, kHeadlineLength);
  buildList(sheet, panel, "Ticker", "Update", 140, 32, "tickerGrid",
            {{"label", "Label", 110, TAlignment::taLeftJustify},
             {"value", "Value", 110, TAlignment::taRightJustify},
             {"changepct", "Change %", 80, TAlignment::taRightJustify},
             {"headline", "Headline", 520, TAlignment::taLeftJustify}});
  btnChange->setCaption("Change");
  btnAdd->OnClick = [this](TControl*) { btnAddClick(); };
  btnChange->OnClick = [this](TControl*) { btnUpdateClick(); };
  // A click on an item puts it in the fields, ready to be changed.
  grid->OnClick = [this](TControl*) {
    if (!listQuery.hasRow()) return;
    edLabel->setText(listQuery.fieldByName("label").asString());
    edValue->setText(listQuery.fieldByName("value").asString());
    edChange->setText(listQuery.fieldByName("changepct").asString());
    edHeadline->setText(listQuery.fieldByName("headline").asString());
  };
}

void TTickerTab::load() {
  if (breakingQuery.isOpen()) breakingQuery.close();
  breakingQuery.open();
  edBreaking->setText(breakingQuery.hasRow() ? breakingQuery.fieldByName("breakingnews").asString() : "");
  breakingQuery.close();
  if (listQuery.isOpen()) listQuery.close();
  listQuery.open();
}

void TTickerTab::btnSaveBreakingClick() {
  if (!editorMayChangeSite()) return;
  const std::string line = trimmed(edBreaking->Text());
  if (!fits(line, kBreakingLength, "The breaking-news line")) return;
  data::Transaction transaction(MainModule().sqldb);
  saveBreakingQuery.setString("line", line);
  saveBreakingQuery.execSQL();
  addBreakingQuery.setString("line", line);
  addBreakingQuery.execSQL();
  transaction.commit();
  ShowMessage(line.empty() ? "The breaking-news line is cleared." : "The breaking-news line is saved.");
}

bool TTickerTab::itemIsValid(data::Query& query) {
  const std::string itemLabel = trimmed(edLabel->Text()), value = trimmed(edValue->Text()),
                    change = trimmed(edChange->Text()), headline = trimmed(edHeadline->Text());
  if (!fits(itemLabel, kTickerLabelLength, "The label") || !fits(value, kTickerValueLength, "The value") ||
      !fits(headline, kHeadlineLength, "The headline"))
    return false;
  std::optional<std::string> number;
  if (headline.empty()) {
    if (itemLabel.empty() || value.empty()) {
      ShowMessage("Please fill in a label and a value, or a headline.");
      return false;
    }
    number = change.empty() ? std::optional<std::string>("0") : changeOf(change);
    if (!number) {
      ShowMessage("The change \u201c" + change.substr(0, 20) + "\u201d is not a number of per cent such as 0.62 or -1.5.");
      return false;
    }
  }
  query.setString("label", headline.empty() ? itemLabel : "");
  query.setString("value", headline.empty() ? value : "");
  if (number) query.setString("change", *number);
  else query.setNull("change");
  query.setString("headline", headline);
  return true;
}

void TTickerTab::btnAddClick() {
  if (!editorMayChangeSite() || !itemIsValid(addQuery)) return;
  addQuery.execSQL();
  listQuery.refresh();
  listQuery.moveTo(listQuery.recordCount());
}

void TTickerTab::btnUpdateClick() {
  if (!editorMayChangeSite()) return;
  const long long id = currentId();
  if (id == 0 || !itemIsValid(updateQuery)) return;
  updateQuery.setInteger("id", id);
  updateQuery.execSQL();
  showRow(id);
}

std::string TTickerTab::currentItem() const {
  const std::string headline = listQuery.fieldByName("headline").asString();
  return headline.empty() ? listQuery.fieldByName("label").asString() : headline;
}
