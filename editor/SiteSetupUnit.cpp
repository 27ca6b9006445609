/*
 * Builds the CMS Setup tab's controls on a given sheet and moves values between them and two
 * tables: the single setup row and the theme rows. load() fills the site fields, the theme list
 * and the theme in use. showTheme() fills the theme fields and sets editedThemeId, which decides
 * whether btnSaveClick() also checks and writes the theme. Both Upload Logo buttons share one file
 * upload, so each click first records in uploadFor_ which logo field the finished upload fills.
 * Saving writes the setup and any shown theme in one transaction, then reloads the tab.
 */
#include "editor/SiteSetupUnit.h"

#include <filesystem>

#include "data/Transaction.h"
#include "editor/CommandButton.h"
#include "editor/Audit.h"
#include "editor/PictureUpload.h"
#include "editor/Roles.h"
#include "session/MainModule.h"

using namespace web;
using namespace settings_fields;

namespace {

// The lengths of the columns the tab writes.
constexpr int kSiteNameLength = 45, kSloganLength = 45, kBaseUrlLength = 100, kThemeTitleLength = 45,
              kColourLength = 45, kFontLength = 45, kLogoLength = 145;

// A picture address the header can load: a path of this site. A browser reads "//host/x"
// and "/\host/x" as another site's address, and the pages' security policy loads pictures
// from this site only, so an address of another site would show nothing.
bool isSitePath(const std::string& text) {
  // For example "/images/logo.png" and "/" pass, while "//cdn/x.png", "/\host/x" and
  // "images/logo.png" fail. An empty text passes, which leaves that logo unset.
  return text.empty() || (text[0] == '/' && (text.size() == 1 || (text[1] != '/' && text[1] != '\\')));
}

}  // namespace

// ---- CMS Setup ----------------------------------------------------------------------------

TSiteSetupTab::TSiteSetupTab(TControl* sheet)
    : setupQuery(MainModule().sqldb, "siteSetupQuery",
                 {"select setup_id, sitename, slogan, baseurl, theme_id, showlayoutaids", "from setup order by setup_id limit 1;"},
                 {"setup_id", "sitename", "slogan", "baseurl", "theme_id", "showlayoutaids"}),
      themesQuery(MainModule().sqldb, "themesQuery", {"select theme_id, title from theme order by theme_id;"},
                  {"theme_id", "title"}),
      themeQuery(MainModule().sqldb, "editThemeQuery", {"select * from theme where theme_id=:theme_id;"}),
      saveSetupQuery(MainModule().sqldb, "saveSetupQuery",
                     {"update setup set sitename=:sitename, slogan=:slogan, baseurl=:baseurl, theme_id=:theme_id,",
                      "showlayoutaids=:showlayoutaids",
                      "order by setup_id limit 1;"}),
      addSetupQuery(MainModule().sqldb, "addSetupQuery",
                    {"insert into setup (sitename, slogan, baseurl, theme_id, showlayoutaids, imgFolder)",
                     "select :sitename, :slogan, :baseurl, :theme_id, :showlayoutaids, '/images/' from dual",
                     "where not exists (select 1 from setup);"}),
      saveThemeQuery(MainModule().sqldb, "saveThemeQuery",
                     {"update theme set title=:title, menubgcol=:menubgcol, menutextcol=:menutextcol,",
                      "menuhovercol=:menuhovercol, menuLineCol=:menuLineCol, sloganTextcol=:sloganTextcol,",
                      "headerBgCol=:headerBgCol, siteBgCol=:siteBgCol, sidePanelCol=:sidePanelCol,",
                      "topPanelCol=:topPanelCol, menuFont=:menuFont, sloganFont=:sloganFont,",
                      "imgLogo80url=:imgLogo80url, imgLogo50url=:imgLogo50url",
                      "where theme_id=:theme_id;"}) {
  // The left column holds the setup fields in rows 30 pixels apart. Each edit's length limit is
  // that of its column.
  auto* l = label(sheet, "lblSiteName", "Site name:", 16, 16);
  edSiteName = edit(sheet, "edSiteName", l, 160, 16, 320, kSiteNameLength);
  l = label(sheet, "lblSlogan", "Slogan:", 16, 46);
  edSlogan = edit(sheet, "edSlogan", l, 160, 46, 320, kSloganLength);
  l = label(sheet, "lblBaseUrl", "Base URL:", 16, 76);
  edBaseUrl = edit(sheet, "edBaseUrl", l, 160, 76, 320, kBaseUrlLength);
  l = label(sheet, "lblTheme", "Theme in use:", 16, 106);
  // load() fills the combo's items in the same order as themeIds, which maps an item index back to
  // its theme.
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

  // Each colour column gets a label, an edit and a swatch panel. The column name also names the
  // controls, e.g. "headerBgCol" gives lblheaderBgCol, edheaderBgCol and swheaderBgCol, and it is
  // the parameter name that saveThemeQuery binds.
  const struct {
    const char* column;
    const char* caption;
  } colourColumns[] = {
      {"headerBgCol", "Header background:"}, {"menubgcol", "Menu background:"}, {"menutextcol", "Menu text:"},
      {"menuhovercol", "Menu highlight:"},   {"menuLineCol", "Menu line:"},      {"sloganTextcol", "Slogan text:"},
      {"siteBgCol", "Page background:"},     {"sidePanelCol", "Side columns:"}, {"topPanelCol", "Top strip:"},
  };
  // Nine rows starting at 204 and 30 apart put the last colour at 444.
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
  // The fonts and logos form a second column from x 520 to 1020, with the fonts at rows 16 and 46.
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
  // Each logo takes its edit row plus its preview height and a 20-pixel gap. The wide logo's edit
  // sits at 106 and its picture at 136, so the small logo's edit starts at 106 + 30 + 64 + 20 =
  // 220.
  top = 106;
  for (const auto& g : logoColumns) {
    const std::string name = g.column;
    auto* caption = label(sheet, "lbl" + name, g.caption, 520, top, 150);
    logos.push_back({g.column, caption, edit(sheet, "ed" + name, caption, 680, top, 230, kLogoLength)});
    // which + 1 numbers the buttons from 1 (btnUpload1, btnUpload2), while which itself, captured
    // by value, indexes logos from 0.
    const std::size_t which = logos.size() - 1;
    auto* upload = commandButton(sheet, ("btnUpload" + std::to_string(which + 1)).c_str(), "Upload Logo", 916, top - 4,
                                 104, 31);
    logoButtons.push_back(upload);
    // One file upload serves both buttons, so the click records its logo before starting the
    // upload; logoUploadCompleted reads that index back.
    upload->OnClick = [this, which](TControl*) {
      if (!allowed(Act::changeSite)) return;
      uploadFor_ = which;
      logoUpload->Execute();
    };
    auto* image = new TWebImage(sheet, "img" + name);
    image->setBounds(680, top + 30, g.width, g.height);
    logoImages.push_back(image);
    top += 30 + g.height + 20;
  }

  cbLayoutAids = new TWebCheckBox(sheet, "cbLayoutAids");
  cbLayoutAids->setBounds(520, 400, 300, 19);
  cbLayoutAids->setCaption("Show layout aids");

  btnSave = commandButton(sheet, "btnSaveSetup", "Save Setup", 680, 440, 150, 43);
  btnSave->OnClick = [this](TControl*) { btnSaveClick(); };

  logoUpload = new TWebFileUpload(sheet, "logoUpload");
  logoUpload->OnCompleted = [this](TControl*, UploadedFile& file) { logoUploadCompleted(file); };
}

// Reads only the first setup row by setup_id. With no row, the site fields keep what they showed,
// the box is unticked and no theme counts as in use.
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
  cbLayoutAids->setChecked(setupQuery.hasRow() && setupQuery.fieldByName("showlayoutaids").asInteger() != 0);
  setupQuery.close();

  if (themesQuery.isOpen()) themesQuery.close();
  themesQuery.open();
  std::vector<std::string> titles;
  themeIds.clear();
  int chosen = -1;
  // Builds titles and themeIds in the same order, so the combo's item i stands for themeIds[i].
  // chosen stays -1 when the theme in use is not listed.
  for (themesQuery.first(); !themesQuery.eof(); themesQuery.next()) {
    themeIds.push_back(themesQuery.fieldByName("theme_id").asInteger());
    titles.push_back(themesQuery.fieldByName("title").asString());
    if (themeIds.back() == inUse) chosen = static_cast<int>(themeIds.size()) - 1;
  }
  themesQuery.close();
  cbTheme->setItems(titles);
  cbTheme->setItemIndex(chosen);
  // The theme fields show the theme in use. When it is not listed they show the first listed
  // theme, while the combo shows no choice; with no themes at all, showTheme looks up id 0.
  showTheme(chosen >= 0 ? inUse : (themeIds.empty() ? 0 : themeIds.front()));
}

void TSiteSetupTab::close() {
  setupQuery.close();
  themesQuery.close();
  themeQuery.close();
}

// Clearing editedThemeId first means a theme that is not found leaves it at 0. btnSaveClick then
// neither checks nor writes the theme fields, which are emptied here.
void TSiteSetupTab::showTheme(long long themeId) {
  editedThemeId = 0;
  if (themeQuery.isOpen()) themeQuery.close();
  themeQuery.setInteger("theme_id", themeId);
  themeQuery.open();
  const bool found = themeQuery.hasRow();
  // Each field takes the text of the column with its own name; when no row is found, every field
  // is set empty.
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
    // A text that siteColour does not accept leaves the swatch without colour and marked "?";
    // btnSaveClick refuses such a colour.
    const std::optional<TColor> colour = siteColour(trimmed(c.edit->Text()));
    c.swatch->setColor(colour.value_or(clNone));
    c.swatch->setCaption(colour ? "" : "?");
  }
}

// Only an address under the site's picture folder and free of ".." is looked up on disk. With
// imgFolder "/images/", "/images/logo.png" is read from imageFolderOnDisk() + "logo.png".
void TSiteSetupTab::showLogo(std::size_t which) {
  const std::string address = logos[which].edit->Text();
  const std::string& folder = MainModule().imgFolder;
  std::error_code error;
  if (!folder.empty() && address.starts_with(folder) && address.find("..") == std::string::npos) {
    const std::string path = imageFolderOnDisk() + address.substr(folder.size());
    // A missing file or a failed check is reported in error rather than thrown, and falls through
    // to an empty picture.
    if (std::filesystem::is_regular_file(path, error)) {
      try {
        logoImages[which]->loadFromFile(path);
        return;
      } catch (const std::exception&) {
        // Not a picture the editor can show: the field still says what is stored.
      }
    }
  }
  // Any address not shown from a file, an empty field included, clears the preview.
  logoImages[which]->clear();
}

void TSiteSetupTab::btnEditThemeClick() {
  if (!allowed(Act::changeSite)) return;
  const int index = cbTheme->ItemIndex();
  if (index < 0 || index >= static_cast<int>(themeIds.size())) {
    ShowMessage("Please choose a theme.");
    return;
  }
  showTheme(themeIds[index]);
}

// Stops at the first failing check, before anything is written, in this order: site name, base URL
// scheme, theme in use, lengths, then the shown theme's fields.
void TSiteSetupTab::btnSaveClick() {
  if (!allowed(Act::changeSite)) return;
  // Refreshes the swatches so they match the colours checked below.
  showSwatches();
  const std::string siteName = trimmed(edSiteName->Text());
  const std::string slogan = trimmed(edSlogan->Text());
  const std::string baseUrl = trimmed(edBaseUrl->Text());
  const int index = cbTheme->ItemIndex();
  if (siteName.empty()) {
    ShowMessage("Please fill in the site name.");
    return;
  }
  // An empty base URL also fails here, since it begins with neither scheme.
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
  // The theme fields are checked only when a theme is shown; with editedThemeId at 0 they are
  // neither checked nor saved.
  if (editedThemeId != 0) {
    if (!fits(trimmed(edThemeTitle->Text()), kThemeTitleLength, "The theme name")) return;
    for (auto& c : colours) {
      const std::string value = trimmed(c.edit->Text());
      if (!siteColour(value)) {
        // Only the first 45 characters of the refused value are echoed back.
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
  // The update changes the first setup row by setup_id, if there is one.
  saveSetupQuery.setString("sitename", siteName);
  saveSetupQuery.setString("slogan", slogan);
  saveSetupQuery.setString("baseurl", baseUrl);
  saveSetupQuery.setInteger("theme_id", themeIds[index]);
  saveSetupQuery.setInteger("showlayoutaids", cbLayoutAids->Checked() ? 1 : 0);
  saveSetupQuery.execSQL();
  // A site without its setup row gets one.
  addSetupQuery.setString("sitename", siteName);
  addSetupQuery.setString("slogan", slogan);
  addSetupQuery.setString("baseurl", baseUrl);
  addSetupQuery.setInteger("theme_id", themeIds[index]);
  addSetupQuery.setInteger("showlayoutaids", cbLayoutAids->Checked() ? 1 : 0);
  // When a setup row exists, this insert adds nothing, and on an empty table the update above
  // changed nothing. Either way the first setup row ends up holding these values.
  addSetupQuery.execSQL();
  // The theme saved is editedThemeId, the one whose fields are shown, which need not be the theme
  // chosen as in use.
  if (editedThemeId != 0) {
    saveThemeQuery.setString("title", trimmed(edThemeTitle->Text()));
    for (auto& c : colours) saveThemeQuery.setString(c.column, trimmed(c.edit->Text()));
    for (auto& f : fonts) saveThemeQuery.setString(f.column, trimmed(f.edit->Text()));
    for (auto& g : logos) saveThemeQuery.setString(g.column, trimmed(g.edit->Text()));
    saveThemeQuery.setInteger("theme_id", editedThemeId);
    saveThemeQuery.execSQL();
  }
  audit(audit_action::settings, "setup saved: " + siteName + (editedThemeId != 0 ? ", theme \u201c" +
                                 trimmed(edThemeTitle->Text()) + "\u201d" : std::string()));
  transaction.commit();
  // load() shows the theme in use and so replaces editedThemeId. The edited theme is kept here and
  // shown again, so the editor still sees the fields just saved.
  const long long edited = editedThemeId;
  load();
  if (edited != 0) showTheme(edited);
  ShowMessage("The setup is saved. New visitors see it from their next page load on.");
}

void TSiteSetupTab::logoUploadCompleted(UploadedFile& file) {
  // Permission is checked again here, since the upload completes separately from the button click.
  if (!allowed(Act::changeSite)) return;
  std::optional<std::string> stored = storeUploadedPicture(file);
  // Nothing changes if the picture was not stored or the recorded index is out of range.
  if (!stored || uploadFor_ >= logos.size()) return;
  // The field gets the folder plus the stored name, e.g. "/images/" + "logo.png". The theme row
  // changes only when Save Setup is pressed.
  logos[uploadFor_].edit->setText(MainModule().imgFolder + *stored);
  showLogo(uploadFor_);
  ShowMessage("The logo " + *stored + " is uploaded; Save Setup puts it on the site.");
}
