/*
 * Lets an editor set what one of the three front-page rows below the ticker shows and which
 * stories lead it. The constructor builds the tab's controls and its four statements. load fills
 * the combo box from story types and sections and selects the row's stored choice. btnSaveClick
 * checks the choice and the pinned numbers, confirms that each story exists, and writes the row.
 * load fills the `choices` vector and the combo box's items together, so an item's index is also
 * its index in `choices`; load must therefore run before any save.
 */
#include "editor/FrontRowsUnit.h"

#include "editor/CommandButton.h"
#include "editor/SignInUnit.h"
#include "session/MainModule.h"

using namespace web;

namespace {

// Stories one row may pin: a row shows four.
constexpr std::size_t kMostPinned = 4;

// Sets the label 3 pixels below `top`, which lines its 17-pixel-high text up with a 23-pixel
// control placed at the same top.
TWebLabel* caption(TControl* parent, const std::string& name, const std::string& text, int left, int top) {
  auto* label = new TWebLabel(parent, name);
  label->setBounds(left, top + 3, 150, 17);
  label->setCaption(text);
  return label;
}

}  // namespace

// Loops one step past the end and treats that position as a comma, so the last number is flushed
// without a separate step. For example, "7, 12" yields 7 at the comma, nothing at the blank, and
// 12 at the end, giving [7, 12]. Empty or all-blank text gives an empty list, which is a valid
// result.
std::optional<std::vector<long long>> pinnedIds(const std::string& text, std::size_t most) {
  std::vector<long long> ids;
  std::string digits;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    if (c >= '0' && c <= '9') {
      // A tenth digit rejects the whole text, so every number stays below 10^9 and std::stoll
      // cannot overflow.
      if (digits.size() >= 9) return std::nullopt;
      digits += c;
    } else if (c == ',' || c == ' ' || c == '\t') {
      if (!digits.empty()) ids.push_back(std::stoll(digits));
      digits.clear();
    } else {
      return std::nullopt;
    }
  }
  // The count is checked only after parsing: with `most` at 4, "1,2,3,4,5" gives nothing.
  if (ids.size() > most) return std::nullopt;
  return ids;
}

// The choices select lists story types (all but type 1) ordered by id, then main-menu sections
// ordered through `place`, which is 1000 plus the menu position. The save statement updates the
// stored row when its insert meets a duplicate key.
TFrontRowTab::TFrontRowTab(TControl* sheet, int row)
    : choicesQuery(MainModule().sqldb, "rowChoicesQuery",
                   {"select 'type' as kind, type_id as id, name as title, type_id as place from storytypes where type_id <> 1",
                    "union all select 'section', menu_id, title, 1000 + menuindex from menu where menutype_id = 1",
                    "order by place, id;"},
                   {"kind", "id", "title"}),
      rowQuery(MainModule().sqldb, "frontRowQuery",
               {"select rowkind, ref_id, pinned from front_rows where rowindex=:row;"}, {"rowkind", "ref_id", "pinned"}),
      saveRowQuery(MainModule().sqldb, "saveFrontRowQuery",
                   {"insert into front_rows (rowindex, rowkind, ref_id, pinned) values (:row, :kind, :ref, :pinned)",
                    "on duplicate key update rowkind=values(rowkind), ref_id=values(ref_id), pinned=values(pinned);"}),
      storyExistsQuery(MainModule().sqldb, "pinnedStoryQuery", {"select count(*) as found from story where story_id=:id;"},
                       {"found"}),
      row_(row) {
  // The row number is appended to each control's name, so the three tabs on one form get distinct
  // names.
  const std::string n = std::to_string(row);
  auto* l = caption(sheet, "lblShows" + n, "This row shows:", 16, 16);
  cbShows = new TWebComboBox(sheet, "cbShows" + n);
  cbShows->setBounds(180, 16, 260, 23);
  l->setFocusControl(cbShows);
  l = caption(sheet, "lblPinned" + n, "Pinned story numbers:", 16, 50);
  edPinned = new TWebEdit(sheet, "edPinned" + n);
  edPinned->setBounds(180, 50, 260, 23);
  edPinned->setMaxLength(100);
  l->setFocusControl(edPinned);
  auto* hint = new TWebLabel(sheet, "lblPinnedHint" + n);
  hint->setBounds(180, 78, 500, 17);
  hint->setCaption("Up to four story numbers, separated by commas; they lead the row in this order.");
  btnSave = commandButton(sheet, ("btnSaveRow" + n).c_str(), "Save Row", 180, 110, 120, 43);
  btnSave->OnClick = [this](TControl*) { btnSaveClick(); };
}

void TFrontRowTab::load() {
  std::vector<std::string> titles = {"Nothing"};
  // Item 0, "Nothing", is paired with ("none", 0), so the titles and `choices` start in step.
  choices = {{"none", 0}};
  // Reopening reruns the select, so types or sections added since the last load appear.
  if (choicesQuery.isOpen()) choicesQuery.close();
  choicesQuery.open();
  for (choicesQuery.first(); !choicesQuery.eof(); choicesQuery.next()) {
    const std::string kind = choicesQuery.fieldByName("kind").asString();
    choices.push_back({kind, choicesQuery.fieldByName("id").asInteger()});
    titles.push_back((kind == "type" ? "Story type: " : "Section: ") + choicesQuery.fieldByName("title").asString());
  }
  choicesQuery.close();
  cbShows->setItems(titles);
  rowQuery.setInteger("row", row_);
  rowQuery.open();
  int chosen = -1;
  std::string pinned;
  if (rowQuery.hasRow()) {
    const std::pair<std::string, long long> stored{rowQuery.fieldByName("rowkind").asString(),
                                                   rowQuery.fieldByName("ref_id").asInteger()};
    for (std::size_t i = 0; i < choices.size(); ++i)
      if (choices[i] == stored || (stored.first == "none" && choices[i].first == "none")) chosen = static_cast<int>(i);
    pinned = rowQuery.fieldByName("pinned").asString();
  }
  rowQuery.close();
  cbShows->setItemIndex(chosen);
  edPinned->setText(pinned);
}

void TFrontRowTab::btnSaveClick() {
  if (!mayEdit()) {
    ShowMessage("Only editors may change the site.");
    return;
  }
  const int index = cbShows->ItemIndex();
  // ItemIndex is -1 when nothing is chosen.
  if (index < 0 || index >= static_cast<int>(choices.size())) {
    ShowMessage("Please choose what this row shows.");
    return;
  }
  std::optional<std::vector<long long>> ids = pinnedIds(edPinned->Text(), kMostPinned);
  if (!ids) {
    ShowMessage("Pinned stories are up to four story numbers separated by commas, e.g. 7, 12.");
    return;
  }
  // The text is rebuilt from the parsed numbers, so "7,  12" is stored and shown back as "7,12".
  // The first missing story stops the save before anything is written.
  std::string pinned;
  for (long long id : *ids) {
    storyExistsQuery.setInteger("id", id);
    storyExistsQuery.open();
    const bool found = storyExistsQuery.fieldByName("found").asInteger() > 0;
    storyExistsQuery.close();
    if (!found) {
      ShowMessage("There is no story number " + std::to_string(id) + ".");
      return;
    }
    pinned += (pinned.empty() ? "" : ",") + std::to_string(id);
  }
  saveRowQuery.setInteger("row", row_);
  saveRowQuery.setString("kind", choices[index].first);
  saveRowQuery.setInteger("ref", choices[index].second);
  saveRowQuery.setString("pinned", pinned);
  saveRowQuery.execSQL();
  edPinned->setText(pinned);
  ShowMessage("The row is saved; new visitors see it on their next page load.");
}
