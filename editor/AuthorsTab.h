#pragma once
// The Authors tab, for administrators: the authors stories are written by and the story types,
// each added or renamed here (an account's author is made with the account).

#include <string>

#include "data/Query.h"
#include "session/QueryTableModel.h"
#include "web/Form.h"

class TAuthorsTab {
public:
  explicit TAuthorsTab(web::TControl* sheet);
  void load();

  data::Query authorsQuery;
  QueryTableModel authorsModel;
  web::TWebEdit* edFirstName;
  web::TWebEdit* edLastName;
  web::TWebSpeedButton* btnAuthorAdd;
  web::TWebSpeedButton* btnAuthorRename;
  web::TWebDBGrid* authorGrid;

  data::Query typesQuery;
  QueryTableModel typesModel;
  web::TWebEdit* edTypeName;
  web::TWebSpeedButton* btnTypeAdd;
  web::TWebSpeedButton* btnTypeRename;
  web::TWebDBGrid* typeGrid;

  void btnAuthorAddClick();
  void btnAuthorRenameClick();
  void btnTypeAddClick();
  void btnTypeRenameClick();

private:
  bool authorNameIsValid(std::string& first, std::string& last);
  bool typeNameIsValid(std::string& name);
};
