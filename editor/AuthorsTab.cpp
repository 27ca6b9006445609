/*
 * Builds and drives the administrators' tab for authors and story types, two side-by-side panels
 * that work the same way. Each panel's grid shows a query through a table model; clicking a row
 * copies its names into the edit boxes, so a rename starts from the current values. load must open
 * both queries before the grids show anything. The add and rename handlers check the role,
 * validate and trim the typed names, run one parameterised statement through exec, write an audit
 * entry, then refresh the list.
 */
#include "editor/AuthorsTab.h"

#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "editor/Roles.h"
#include "editor/SettingsFields.h"
#include "session/MainModule.h"

using namespace web;
using namespace settings_fields;

namespace {

// Both validators reject a trimmed name longer than this, so one limit covers the author and story
// type edit boxes and their checks.
constexpr int kNameLength = 45;  // firstname, lastname and storytypes.name

// Runs a one-off named statement, binding each text pair by name; an id of 0 binds nothing, which
// is safe here because ids made by the add statements start at 1.
void exec(const std::string& name, std::vector<std::string> sql,
          const std::vector<std::pair<std::string, std::string>>& texts, long long id = 0) {
  data::Query query(MainModule().sqldb, name, std::move(sql));
  for (const auto& [param, text] : texts) query.setString(param, text);
  if (id != 0) query.setInteger("id", id);
  query.execSQL();
}

}  // namespace

// Both queries are built here but not opened; load opens them.
TAuthorsTab::TAuthorsTab(TControl* sheet)
    : authorsQuery(MainModule().sqldb, "authorListQuery",
                   {"select author_id, firstname, lastname from author order by author_id;"}),
      authorsModel(authorsQuery),
      typesQuery(MainModule().sqldb, "typeListQuery", {"select type_id, name from storytypes order by type_id;"}),
      typesModel(typesQuery) {
  auto* authors = new TWebPanel(sheet, "panAuthors");
  authors->setBounds(0, 0, 560, 600);
  auto* l = label(authors, "lblFirstName", "First name:", 10, 10, 80);
  edFirstName = edit(authors, "edFirstName", l, 90, 10, 170, kNameLength);
  l = label(authors, "lblLastName", "Last name:", 276, 10, 80);
  edLastName = edit(authors, "edLastName", l, 356, 10, 170, kNameLength);
  btnAuthorAdd = commandButton(authors, "btnAuthorAdd", "Add Author", 10, 44, 130, 36);
  btnAuthorAdd->OnClick = [this](TControl*) { btnAuthorAddClick(); };
  btnAuthorRename = commandButton(authors, "btnAuthorRename", "Rename Author", 146, 44, 130, 36);
  btnAuthorRename->OnClick = [this](TControl*) { btnAuthorRenameClick(); };
  authorGrid = new TWebDBGrid(authors, "authorGrid");
  authorGrid->setBounds(10, 90, 530, 480);
  authorGrid->DataSource = &authorsModel;
  authorGrid->Columns = {{"author_id", "Id", 50, TAlignment::taRightJustify},
                         {"firstname", "First name", 200, TAlignment::taLeftJustify},
                         {"lastname", "Last name", 200, TAlignment::taLeftJustify}};
  // Guarded by hasRow so a click on an empty grid leaves the edit boxes as they are.
  authorGrid->OnClick = [this](TControl*) {
    if (!authorsQuery.hasRow()) return;
    edFirstName->setText(authorsQuery.fieldByName("firstname").asString());
    edLastName->setText(authorsQuery.fieldByName("lastname").asString());
  };

  auto* types = new TWebPanel(sheet, "panTypes");
  types->setBounds(580, 0, 450, 600);
  l = label(types, "lblTypeName", "Story type:", 10, 10, 80);
  edTypeName = edit(types, "edTypeName", l, 90, 10, 200, kNameLength);
  btnTypeAdd = commandButton(types, "btnTypeAdd", "Add Type", 10, 44, 130, 36);
  btnTypeAdd->OnClick = [this](TControl*) { btnTypeAddClick(); };
  btnTypeRename = commandButton(types, "btnTypeRename", "Rename Type", 146, 44, 130, 36);
  btnTypeRename->OnClick = [this](TControl*) { btnTypeRenameClick(); };
  typeGrid = new TWebDBGrid(types, "typeGrid");
  typeGrid->setBounds(10, 90, 420, 480);
  typeGrid->DataSource = &typesModel;
  typeGrid->Columns = {{"type_id", "Id", 50, TAlignment::taRightJustify},
                       {"name", "Story type", 300, TAlignment::taLeftJustify}};
  typeGrid->OnClick = [this](TControl*) {
    if (typesQuery.hasRow()) edTypeName->setText(typesQuery.fieldByName("name").asString());
  };
}

// Closing an already open query before opening it again lets load run on every showing and reread
// both tables.
void TAuthorsTab::load() {
  if (authorsQuery.isOpen()) authorsQuery.close();
  authorsQuery.open();
  if (typesQuery.isOpen()) typesQuery.close();
  typesQuery.open();
}

// Fills first and last with the trimmed texts even when it returns false; one of the two may be
// empty, but not both.
bool TAuthorsTab::authorNameIsValid(std::string& first, std::string& last) {
  first = trimmed(edFirstName->Text());
  last = trimmed(edLastName->Text());
  if (first.empty() && last.empty()) {
    ShowMessage("Please fill in the author's name.");
    return false;
  }
  // The first name is checked first, so when both are too long only its message shows.
  return fits(first, kNameLength, "The first name") && fits(last, kNameLength, "The last name");
}

bool TAuthorsTab::typeNameIsValid(std::string& name) {
  name = trimmed(edTypeName->Text());
  if (name.empty()) {
    ShowMessage("Please fill in the story type's name.");
    return false;
  }
  return fits(name, kNameLength, "A story type");
}

void TAuthorsTab::btnAuthorAddClick() {
  std::string first, last;
  if (!allowed(Act::manageAccounts) || !authorNameIsValid(first, last)) return;
  // The new id is the highest id plus one, or 1 on an empty table; an empty last name is stored as
  // NULL, but an empty first name stays an empty string.
  exec("authorAddQuery",
       {"insert into author (author_id, firstname, lastname)",
        "select coalesce(max(author_id), 0) + 1, :first, nullif(:last, '') from author;"},
       {{"first", first}, {"last", last}});
  audit(audit_action::accounts, "added the author " + first + " " + last);
  // The list is ordered by id and the new row has the highest id, so the cursor goes to the last
  // row, the one just added.
  authorsQuery.refresh();
  authorsQuery.moveTo(authorsQuery.recordCount());
}

void TAuthorsTab::btnAuthorRenameClick() {
  std::string first, last;
  // Permission comes first, then a selected row, then the names; the id is read from the current
  // row only after all three pass.
  if (!allowed(Act::manageAccounts)) return;
  if (!authorsQuery.isOpen() || !authorsQuery.hasRow()) {
    ShowMessage("Please choose an author in the list first.");
    return;
  }
  if (!authorNameIsValid(first, last)) return;
  const long long id = authorsQuery.fieldByName("author_id").asInteger();
  // Like the add statement, the rename turns an empty last name into NULL.
  exec("authorRenameQuery", {"update author set firstname=:first, lastname=nullif(:last, '') where author_id=:id;"},
       {{"first", first}, {"last", last}}, id);
  audit(audit_action::accounts, "renamed the author " + std::to_string(id) + " to " + first + " " + last);
  authorsQuery.refresh();
}

void TAuthorsTab::btnTypeAddClick() {
  std::string name;
  if (!allowed(Act::manageAccounts) || !typeNameIsValid(name)) return;
  // Ids follow the same max plus one rule as for authors, so the first story type gets 1.
  exec("typeAddQuery",
       {"insert into storytypes (type_id, name) select coalesce(max(type_id), 0) + 1, :name from storytypes;"},
       {{"name", name}});
  audit(audit_action::accounts, "added the story type " + name);
  typesQuery.refresh();
  typesQuery.moveTo(typesQuery.recordCount());
}

void TAuthorsTab::btnTypeRenameClick() {
  std::string name;
  if (!allowed(Act::manageAccounts)) return;
  if (!typesQuery.isOpen() || !typesQuery.hasRow()) {
    ShowMessage("Please choose a story type in the list first.");
    return;
  }
  if (!typeNameIsValid(name)) return;
  const long long id = typesQuery.fieldByName("type_id").asInteger();
  exec("typeRenameQuery", {"update storytypes set name=:name where type_id=:id;"}, {{"name", name}}, id);
  audit(audit_action::accounts, "renamed the story type " + std::to_string(id) + " to " + name);
  typesQuery.refresh();
}
