#pragma once
// The Ticker tab: the breaking-news line and the ticker's items (market figures or headlines).

#include <string>

#include "data/Query.h"
#include "editor/OrderedListTab.h"
#include "web/Form.h"

class TTickerTab : public TOrderedListTab {
public:
  explicit TTickerTab(web::TControl* sheet);
  void load();

  web::TWebLabel* lblBreaking;
  web::TWebEdit* edBreaking;
  web::TWebSpeedButton* btnSaveBreaking;
  web::TWebEdit* edLabel;
  web::TWebEdit* edValue;
  web::TWebEdit* edChange;
  web::TWebEdit* edHeadline;

  void btnSaveBreakingClick();
  void btnAddClick();
  void btnUpdateClick();

private:
  std::string currentItem() const override;
  // The item in the edits, checked; false (with a message) when it cannot be saved.
  bool itemIsValid(data::Query& query);
  data::Query breakingQuery;
  data::Query saveBreakingQuery;
  data::Query addBreakingQuery;
  data::Query addQuery;
  data::Query updateQuery;
};
