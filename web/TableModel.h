#pragma once
// The rows a data grid (TWebDBGrid) shows, as the grid sees them: named columns, rows of
// text cells and a current row. The grid knows nothing of where the rows come from; the
// site hands it a model, e.g. session/QueryTableModel.h over a query of its database.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web {

class TableModel {
public:
  virtual ~TableModel() = default;

  // The columns in the model's own order.
  virtual std::vector<std::string> columnNames() const = 0;
  // The column a name means, without regard to case. A name the model does not have
  // raises the model's own error, the one its users get for a wrong name anywhere.
  virtual std::size_t columnOf(const std::string& name) const = 0;
  // Whether a column holds dates with times of day (the grid shows them in the
  // browser's locale).
  virtual bool isDateTime(std::size_t column) const = 0;

  virtual std::size_t rowCount() const = 0;
  // A cell's text; nothing for a missing value.
  virtual std::optional<std::string> cell(std::size_t row, std::size_t column) const = 0;

  // The current row, 0-based (0 also when there are no rows).
  virtual std::size_t currentRow() const = 0;
  // Makes a row the current one (past the last: the last).
  virtual void moveTo(std::size_t row) = 0;

  // Changes whenever the rows or the current row change, so that a grid sends its rows
  // again only then.
  virtual std::uint64_t version() const = 0;
};

}  // namespace web
