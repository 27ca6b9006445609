#pragma once
// A list of rows in an order of their own on a settings tab (menu entries, ticker items).

#include <string>
#include <vector>

#include "data/Query.h"
#include "editor/Roles.h"
#include "session/QueryTableModel.h"
#include "web/Form.h"

// A list of rows in an order of their own (menu entries, ticker items): the grid shows them,
// the buttons add, change, move and remove the current one.
class TOrderedListTab {
public:
  virtual ~TOrderedListTab() = default;

  data::Query listQuery;
  QueryTableModel model;
  web::TWebSpeedButton* btnAdd = nullptr;
  web::TWebSpeedButton* btnChange = nullptr;
  web::TWebSpeedButton* btnUp = nullptr;
  web::TWebSpeedButton* btnDown = nullptr;
  web::TWebSpeedButton* btnRemove = nullptr;
  web::TWebDBGrid* grid = nullptr;

  // Asks first, naming the current row, and removes it when the answer is Remove.
  void btnRemoveClick();

protected:
  // `listName` names the list in questions ("Remove “x” from the menu?"); the statements
  // take the row's id as :id (and its new place as :place).
  // `act` is what the list's changes need of the role; `auditAction` names them in the audit.
  TOrderedListTab(data::Connection& connection, Act act, const char* auditAction, const std::string& name,
                  std::string listName,
                  std::vector<std::string> select, std::string idColumn, std::vector<std::string> renumber,
                  std::vector<std::string> remove);
  // The buttons Add, `change`, Move Up, Move Down and Remove in a row on `panel` (named
  // "btn" + kind + action), and the grid filling the rest of `sheet`.
  void buildList(web::TControl* sheet, web::TControl* panel, const std::string& kind, const char* change, int top,
                 int height, const std::string& gridName, std::vector<web::TGridColumn> columns);
  // Moves the current row up (-1) or down (+1), renumbering the rows 1, 2, 3 ... in one go.
  void move(int by);
  // The id of the current row; says so and gives 0 when there is none.
  long long currentId();
  // Reads the rows again and makes the row with this id the current one.
  void showRow(long long id);
  // The current row as a question names it.
  virtual std::string currentItem() const = 0;

private:
  Act act_;
  const char* auditAction_;
  std::string listName_;
  std::string idColumn_;
  data::Query renumberQuery_;
  data::Query removeQuery_;
};
