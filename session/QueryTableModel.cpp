/*
 * Adapts a data::Query to the grid's table model by forwarding each call to the query it points
 * at; the model holds a plain pointer, so the query must outlive it. Only columnOf and rowCount
 * add logic of their own.
 */
#include "session/QueryTableModel.h"

#include <strings.h>

#include <algorithm>

std::vector<std::string> QueryTableModel::columnNames() const { return query_->fieldNames(); }

// The name is looked up twice: fieldByName raises for an unknown name, and the case-insensitive
// search then gives its index, so "TITLE" finds column "title".
std::size_t QueryTableModel::columnOf(const std::string& name) const {
  query_->fieldByName(name);  // a name the query does not have raises its own error
  const std::vector<std::string> names = query_->fieldNames();
  auto found = std::find_if(names.begin(), names.end(), [&](const std::string& column) {
    return strcasecmp(column.c_str(), name.c_str()) == 0;
  });
  return static_cast<std::size_t>(found - names.begin());
}

bool QueryTableModel::isDateTime(std::size_t column) const { return query_->isDateTime(column); }

std::size_t QueryTableModel::rowCount() const { return query_->isOpen() ? query_->recordCount() : 0; }

std::optional<std::string> QueryTableModel::cell(std::size_t row, std::size_t column) const {
  return query_->value(row, column);
}

std::size_t QueryTableModel::currentRow() const { return query_->recNo(); }

void QueryTableModel::moveTo(std::size_t row) { query_->moveTo(row); }

std::uint64_t QueryTableModel::version() const { return query_->version(); }
