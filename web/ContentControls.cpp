// The controls that show what the site hands them: the data grid, the image, the HTML frame
// and the file upload.

#include "web/Control.h"
#include "web/ControlHelpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "web/Form.h"
#include "web/PropertyDefaults.h"
#include "web/Session.h"

namespace web {

namespace {

// Standard base64 with padding: every three bytes give four characters; a final one or two bytes
// give two or three characters plus '=' up to four, so 4 bytes give 8 characters.
std::string base64(const std::string& bytes) {
  static const char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    out += table[n >> 18];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += table[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= (unsigned char)bytes[i + 1] << 8;
    out += table[n >> 18];
    out += table[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

// ---- data grid --------------------------------------------------------------------------------

TWebDBGrid::TWebDBGrid(TControl* parent, std::string name) : TControl(parent, std::move(name), "grid") {
  setQuiet("loadingText", "Loading data...");
  setQuiet("rows", Json::array());
  // -1 is the row for no current row, the same value sync sends for an empty source.
  setQuiet("row", -1);
}

Json TWebDBGrid::rowsOf(const TableModel& model) const {
  Json rows = Json::array();
  if (model.rowCount() == 0) return rows;
  // The model's column of each grid column; the model reports a name it does not have.
  std::vector<std::size_t> columns;
  // Each field is looked up once per grid column, not once per cell, so a name the model lacks
  // fails before any cell is read.
  for (const TGridColumn& column : Columns) columns.push_back(model.columnOf(column.field));
  for (std::size_t r = 0; r < model.rowCount(); ++r) {
    Json row = Json::array();
    for (std::size_t c : columns) {
      std::optional<std::string> value = model.cell(r, c);
      // A missing value is sent as an empty string.
      row.push_back(value ? std::move(*value) : std::string());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void TWebDBGrid::sync() {
  // Columns and onTitleClick are sent on every call; the datetime type comes from matching each
  // model column name without regard to case.
  std::vector<std::string> names = DataSource ? DataSource->columnNames() : std::vector<std::string>();
  Json columns = Json::array();
  for (const TGridColumn& c : Columns) {
    Json column = {{"field", c.field}, {"title", c.title}, {"width", c.width},
                   {"alignment", detail::alignmentName(c.alignment)}};
    if (c.wrap) column["wrap"] = true;
    // Dates and times are shown in the browser's own locale.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (strcasecmp(names[i].c_str(), c.field.c_str()) == 0 && DataSource->isDateTime(i))
        column["type"] = "datetime";
    columns.push_back(std::move(column));
  }
  set("columns", columns);
  set("onTitleClick", static_cast<bool>(OnTitleClick));
  if (!DataSource) return;
  // Rows are sent only when the model's version has moved since they were last sent, so an
  // unchanged model costs no cell reads.
  if (DataSource->version() == shownVersion_) return;
  set("rows", rowsOf(*DataSource));
  bool hasRow = DataSource->rowCount() > 0;
  set("row", hasRow ? static_cast<int>(DataSource->currentRow()) : -1);
  shownVersion_ = DataSource->version();
}

void TWebDBGrid::setSortColumn(int column, bool descending) {
  set("sortColumn", column);
  set("sortDescending", descending);
}

bool TWebDBGrid::dispatch(const std::string& event, const Json& params) {
  if (event != "titleclick") return TControl::dispatch(event, params);
  if (!OnTitleClick || !params.is_object()) return false;
  auto it = params.find("column");
  if (it == params.end()) return false;
  // A click without a handler, with params that are no object, or with a missing column or one
  // detail::indexValue rejects against the column count is reported as not handled.
  auto column = detail::indexValue(*it, 0, Columns.size());
  if (!column) return false;
  OnTitleClick(this, static_cast<int>(*column));
  return true;
}

void TWebDBGrid::applyValue(const Json& value) {
  if (!DataSource) return;
  auto chosen = detail::indexValue(value, 0, DataSource->rowCount());
  if (!chosen) return;
  long long row = *chosen;
  // Captured before moveTo, which moves the version. If the browser already held the current rows,
  // the new version is accepted so its own row change does not resend every row; if not, the rows
  // stay due for the next sync.
  bool wasShown = DataSource->version() == shownVersion_;
  DataSource->moveTo(static_cast<std::size_t>(row));
  setQuiet("row", static_cast<int>(row));
  // Only the current row moved, and the browser already shows it there.
  if (wasShown) shownVersion_ = DataSource->version();
}

// ---- image ----------------------------------------------------------------------------------

TWebImage::TWebImage(TControl* parent, std::string name) : TControl(parent, std::move(name), "image") {
  setQuiet("src", "");
}

void TWebImage::loadFromFile(const std::string& path) {
  std::error_code ec;
  // A directory gets the same "Cannot open file" error, with EISDIR's text, instead of being read.
  if (std::filesystem::is_directory(path, ec))
    throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::string png("\x89PNG\r\n\x1a\n", 8);
  const char* type = nullptr;
  // The type comes from the file's leading bytes, not its name; anything other than JPEG or PNG
  // throws.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) type = "image/jpeg";
  else if (bytes.compare(0, png.size(), png) == 0) type = "image/png";
  if (!type) throw std::runtime_error("Unknown picture file format: \"" + path + "\"");
  set("src", std::string("data:") + type + ";base64," + base64(bytes));
}

void TWebImage::clear() { set("src", ""); }

// ---- HTML frame -----------------------------------------------------------------------------

TWebHTMLFrame::TWebHTMLFrame(TControl* parent, std::string name)
    : TControl(parent, std::move(name), "htmlframe") {
  setQuiet("html", "");
}

std::string TWebHTMLFrame::HTML() const { return textAfterShared("html", script_); }
// The set and update forms differ only in the final flag they pass to setAfterShared; the
// plain-HTML forms pass no shared script.
void TWebHTMLFrame::setHTML(const std::string& html) { setAfterShared("html", script_, nullptr, html, true); }
void TWebHTMLFrame::setPageScript(SharedText script, const std::string& values) {
  setAfterShared("html", script_, std::move(script), values, true);
}
void TWebHTMLFrame::updateHTML(const std::string& html) { setAfterShared("html", script_, nullptr, html, false); }
void TWebHTMLFrame::updatePageScript(SharedText script, const std::string& values) {
  setAfterShared("html", script_, std::move(script), values, false);
}
void TWebHTMLFrame::setClientEvents(const std::vector<std::string>& events) {
  set("clientEvents", events);
}

bool TWebHTMLFrame::dispatch(const std::string& event, const Json& params) {
  if (event != "ajax") return TControl::dispatch(event, params);
  if (!OnAjaxEvent) return false;
  std::string name;
  std::vector<std::string> values;
  if (params.is_object()) {
    // A missing event name becomes an empty string and values that are not strings are dropped;
    // whenever a handler exists the event counts as handled.
    if (auto it = params.find("event"); it != params.end() && it->is_string()) name = *it;
    if (auto it = params.find("values"); it != params.end() && it->is_array())
      for (const Json& v : *it)
        if (v.is_string()) values.push_back(v);
  }
  OnAjaxEvent(this, name, values);
  return true;
}

// ---- file upload ----------------------------------------------------------------------------

TWebFileUpload::TWebFileUpload(TControl* parent, std::string name)
    : TControl(parent, std::move(name), "upload") {
  // The control starts hidden; Execute opens it in the browser by queuing an "upload" change.
  setQuiet("visible", false);
}

void TWebFileUpload::Execute() {
  Session& session = Session::current();
  Json texts = {{"title", Messages.title},         {"browse", Messages.browse},
                {"upload", Messages.upload},       {"cancel", Messages.cancel},
                {"uploading", Messages.uploading}, {"pleaseWait", Messages.pleaseWait},
                {"processing", Messages.processing}, {"uploadError", Messages.uploadError},
                {"noFile", Messages.noFile}};
  // The dialogue's texts and the current session's upload limit go along with the change, so
  // Execute needs a current session.
  session.addChange({{"op", "upload"}, {"id", id()}, {"texts", texts}, {"limit", session.uploadLimit}});
}

void TWebFileUpload::complete(const std::string& tempPath, const std::string& clientName) {
  std::ifstream stream(tempPath, std::ios::binary);
  if (!stream) throw std::runtime_error("Cannot open file \"" + tempPath + "\". " + std::strerror(errno));
  // The stream lives only for this call, so the handler has to read the file before it returns.
  UploadedFile file{stream, tempPath, clientName};
  if (OnCompleted) OnCompleted(this, file);
}

}  // namespace web
