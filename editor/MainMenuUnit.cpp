/*
 * Manages the site's main menu: entries of menutype 1, each with a title and a position.
 * TOrderedListTab receives the list, reorder and delete statements; this tab adds two statements
 * of its own, for adding and renaming. A click on the grid copies the entry's title into the
 * field, and Add and Rename read that field.
 */
#include "editor/MainMenuUnit.h"

#include "editor/Audit.h"
#include "editor/Roles.h"
#include "editor/SettingsFields.h"
#include "session/MainModule.h"

using namespace web;
using namespace settings_fields;

namespace {

// Used both as the field's maximum length and in the check that fits applies.
constexpr int kMenuTitleLength = 45;

}  // namespace

// A new entry's position is the largest menuindex plus 1, or 1 on an empty menu because of the
// coalesce. With positions 1 to 5, the new entry gets 6.
TMainMenuTab::TMainMenuTab(TControl* sheet)
    : TOrderedListTab(MainModule().sqldb, Act::changeSite, audit_action::menu, "menuListQuery", "menu",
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

// Writes the trimmed title to `title` even when the check fails. Empty text is rejected before the
// length check.
bool TMainMenuTab::titleIsValid(std::string& title) {
  title = trimmed(edTitle->Text());
  if (title.empty()) {
    ShowMessage("Please fill in the menu entry's title.");
    return false;
  }
  return fits(title, kMenuTitleLength, "A menu entry");
}

void TMainMenuTab::btnAddClick() {
  if (!allowed(Act::changeSite)) return;
  std::string title;
  if (!titleIsValid(title)) return;
  addQuery.setString("title", title);
  addQuery.execSQL();
  audit(audit_action::menu, "added \u201c" + title + "\u201d");
  listQuery.refresh();
  // Because the list is ordered by menuindex, the new entry comes last, so the cursor is moved to
  // the position recordCount.
  listQuery.moveTo(listQuery.recordCount());
}

void TMainMenuTab::btnRenameClick() {
  if (!allowed(Act::changeSite)) return;
  std::string title;
  const long long id = currentId();
  // An id of 0 means no entry is current, and nothing is renamed.
  if (id == 0 || !titleIsValid(title)) return;
  renameQuery.setString("title", title);
  renameQuery.setInteger("id", id);
  renameQuery.execSQL();
  // The list has not been refreshed yet, so currentItem still returns the old title, which gives
  // the audit both the old and the new name.
  audit(audit_action::menu, "renamed \u201c" + currentItem() + "\u201d to \u201c" + title + "\u201d");
  showRow(id);
}
