#pragma once
// The Audit tab, for administrators: the audit's lines newest first, all of them or those of
// one account or one story.

#include <string>
#include <vector>

#include "data/Query.h"
#include "session/QueryTableModel.h"
#include "web/Form.h"

class TAuditTab {
public:
  explicit TAuditTab(web::TControl* sheet);
  void load();

  data::Query listQuery;
  QueryTableModel model;
  web::TWebComboBox* cbAccount;  // "All accounts" first, then every name the audit holds
  web::TWebEdit* edStory;
  web::TWebSpeedButton* btnShow;
  web::TWebDBGrid* grid;

  void btnShowClick();

private:
  data::Query namesQuery;
  std::vector<std::string> names_;
};
