/*
 * Runs a settings tab whose rows keep an order of their own: listQuery feeds the grid through
 * model, and the buttons made by buildList act on the row the query stands on. Move and Remove
 * first check the role with allowed(act_) and take the current id, returning at once when
 * currentId gives 0. They then run the renumber or remove statement, write the audit line and read
 * the list again. A subclass supplies the statements, the id column and currentItem, the text by
 * which questions and audit lines name the row.
 */
#include "editor/OrderedListTab.h"

#include <algorithm>

#include "data/Transaction.h"
#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "editor/SettingsFields.h"
#include "session/MainModule.h"

using namespace web;

// The renumber and remove statements are named `name` plus "Renumber" and "Remove", so one name
// given by the subclass names all three queries of a list.
TOrderedListTab::TOrderedListTab(data::Connection& connection, Act act, const char* auditAction,
                                 const std::string& name, std::string listName,
                                 std::vector<std::string> select, std::string idColumn,
                                 std::vector<std::string> renumber, std::vector<std::string> remove)
    : listQuery(connection, name, std::move(select)),
      model(listQuery),
      act_(act),
      auditAction_(auditAction),
      listName_(std::move(listName)),
      idColumn_(std::move(idColumn)),
      renumberQuery_(connection, name + "Renumber", std::move(renumber)),
      removeQuery_(connection, name + "Remove", std::move(remove)) {}

long long TOrderedListTab::currentId() {
  // A closed query and an open one with no current row are treated alike; callers read the 0 as
  // "nothing to do".
  if (!listQuery.isOpen() || !listQuery.hasRow()) {
    ShowMessage("Please choose an entry in the list first.");
    return 0;
  }
  return listQuery.fieldByName(idColumn_).asInteger();
}

void TOrderedListTab::showRow(long long id) {
  // refresh serves later calls, while open serves the first call, before the list was ever read.
  if (listQuery.isOpen()) listQuery.refresh();
  else listQuery.open();
  // Stops on the matching row and leaves the cursor there, which the grid shows as the current
  // row.
  for (std::size_t row = 0; row < listQuery.recordCount(); ++row) {
    listQuery.moveTo(row);
    if (listQuery.fieldByName(idColumn_).asInteger() == id) return;
  }
  // When no row has the id, the first row becomes current.
  listQuery.moveTo(0);
}

void TOrderedListTab::buildList(TControl* sheet, TControl* panel, const std::string& kind, const char* change,
                                int top, int height, const std::string& gridName, std::vector<TGridColumn> columns) {
  // Each button is 100 wide, and the lefts 10, 114, 218, 322 and 426 leave 4 pixels between them.
  // With kind "Menu", for example, the Up button is named "btnMenuUp".
  auto button = [&](const std::string& action, const char* caption, int left) {
    return commandButton(panel, ("btn" + kind + action).c_str(), caption, left, top, 100, height);
  };
  btnAdd = button("Add", "Add", 10);
  // The change button's action part and its caption are both `change`.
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
  if (!allowed(act_)) return;
  const long long id = currentId();
  if (id == 0) return;
  const std::string item = currentItem();
  // The answer's callback captures the id and text from the moment of asking, so it removes the
  // row that was named even if the current row changes before the answer. Button 0 is the first
  // caption, "Remove".
  grid->form()->Confirm("Remove \u201c" + item + "\u201d from the " + listName_ + "?", "Remove", "Cancel",
                        [this, id, item](int button) {
                          // The role is checked again because the answer comes in a later request.
                          if (button != 0 || !allowed(act_)) return;
                          removeQuery_.setInteger("id", id);
                          removeQuery_.execSQL();
                          audit(auditAction_, "removed \u201c" + item + "\u201d");
                          // Reads the list again so that the grid drops the removed row.
                          listQuery.refresh();
                        });
}

void TOrderedListTab::move(int by) {
  if (!allowed(act_)) return;
  const long long id = currentId();
  if (id == 0) return;
  const std::string item = currentItem();
  std::vector<long long> ids;
  // Collects the ids in the list's present order; this moves the cursor, and showRow puts it back.
  for (std::size_t row = 0; row < listQuery.recordCount(); ++row) {
    listQuery.moveTo(row);
    ids.push_back(listQuery.fieldByName(idColumn_).asInteger());
  }
  // The id was read from the current row, so it is always among the ids.
  const auto at = static_cast<long long>(std::find(ids.begin(), ids.end(), id) - ids.begin());
  const long long to = at + by;
  // Moving the first row up (to -1) or the last one down (to size) changes nothing but still
  // reselects the row. Example: ids [7, 3, 9] with 3 current and by -1 gives at 1 and to 0. The
  // swap yields [3, 7, 9], written as places 1, 2, 3.
  if (to >= 0 && to < static_cast<long long>(ids.size())) {
    std::swap(ids[at], ids[to]);
    // Every row gets its place, so rows that shared one (or had none) come apart too.
    data::Transaction transaction(MainModule().sqldb);
    for (std::size_t place = 0; place < ids.size(); ++place) {
      renumberQuery_.setInteger("place", static_cast<long long>(place) + 1);
      renumberQuery_.setInteger("id", ids[place]);
      renumberQuery_.execSQL();
    }
    audit(auditAction_, std::string(by < 0 ? "moved up " : "moved down ") + "\u201c" + item + "\u201d");
    // Commit comes only after every place and the audit line are written.
    transaction.commit();
  }
  // Runs whether or not a move happened, because the id scan left the cursor on the last row.
  showRow(id);
}
