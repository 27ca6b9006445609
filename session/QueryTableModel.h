#pragma once
// A query's result as the rows of a data grid: the grid shows what the query holds and
// moves its current row, so the site's handlers read the row the user chose.
// `DBGrid1->DataSource = &DataSource1;` with `QueryTableModel DataSource1{storyQuery};`.

#include "data/Query.h"
#include "web/TableModel.h"

class QueryTableModel : public web::TableModel {
public:
  explicit QueryTableModel(data::Query& query) : query_(&query) {}

  std::vector<std::string> columnNames() const override;
  // A wrong name raises the query's own "name: Field 'x' not found".
  std::size_t columnOf(const std::string& name) const override;
  bool isDateTime(std::size_t column) const override;
  std::size_t rowCount() const override;  // none while the query is closed
  std::optional<std::string> cell(std::size_t row, std::size_t column) const override;
  std::size_t currentRow() const override;
  void moveTo(std::size_t row) override;
  // The query's own: every open, close, refresh, delete and move changes it.
  std::uint64_t version() const override;

private:
  data::Query* query_;
};
