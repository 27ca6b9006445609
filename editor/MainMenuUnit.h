#pragma once
// The Main Menu tab: the front page's menu strip (add, rename, move, remove).

#include <string>

#include "data/Query.h"
#include "editor/OrderedListTab.h"
#include "web/Form.h"

class TMainMenuTab : public TOrderedListTab {
public:
  explicit TMainMenuTab(web::TControl* sheet);
  void load();

  web::TWebLabel* lblTitle;
  web::TWebEdit* edTitle;

  void btnAddClick();
  void btnRenameClick();

private:
  std::string currentItem() const override;
  bool titleIsValid(std::string& title);
  data::Query addQuery;
  data::Query renameQuery;
};
