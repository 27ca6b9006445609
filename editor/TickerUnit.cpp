/*
 * Builds the ticker tab: a breaking-news line kept in the first setup row, and an ordered list of
 * ticker items, each either a market figure (label, value, change in per cent) or a headline. The
 * ordered-list base is given the list, reorder and delete SQL together with the permission and
 * audit action; this class adds the edit fields, the add and update queries and their checks. Each
 * change first checks allowed(Act::changeTicker), then has itemIsValid bind the fields into
 * whichever query will run, then writes an audit line. load fills the breaking line and opens the
 * list that the grid and buttons read.
 */
#include "editor/TickerUnit.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "data/Transaction.h"
#include "editor/CommandButton.h"
#include "editor/Audit.h"
#include "editor/Roles.h"
#include "editor/SettingsFields.h"
#include "session/MainModule.h"

using namespace web;
using namespace settings_fields;

namespace {

// These lengths serve both as the edits' maximum lengths and as the limits fits checks on save.
constexpr int kBreakingLength = 200, kTickerLabelLength = 45, kTickerValueLength = 45, kHeadlineLength = 200;
// The ticker's change is a DECIMAL(7,2): per cent with two decimals, below 100000 either way.
constexpr double kLargestChange = 99999.99;

// The ticker's change in per cent: a number such as "0.62", "-1.5" or "3"; nothing otherwise.
std::optional<std::string> changeOf(const std::string& text) {
  // Any longer text is refused before parsing; the change field itself takes 9 characters.
  if (text.empty() || text.size() > 12) return std::nullopt;
  // At most one leading sign is skipped; a sign anywhere else fails the digit test.
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  std::size_t digits = 0, decimals = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    // A second point falls through to the digit test and fails: "1.2.3" gives nothing.
    if (text[i] == '.' && !point) point = true;
    else if (std::isdigit(static_cast<unsigned char>(text[i]))) (point ? decimals : digits)++;
    else return std::nullopt;
  }
  // A sign or a point alone has no digits; "1.234" has three decimals, which the DECIMAL(7,2)
  // column would not hold.
  if (digits + decimals == 0 || decimals > 2) return std::nullopt;
  // "100000" is refused here, while "99999.99" is kept.
  if (std::abs(std::strtod(text.c_str(), nullptr)) > kLargestChange) return std::nullopt;
  // "+3" is stored as "3"; "-1.5" stays as typed.
  return text[0] == '+' ? text.substr(1) : text;
}

}  // namespace

TTickerTab::TTickerTab(TControl* sheet)
    : TOrderedListTab(MainModule().sqldb, Act::changeTicker, audit_action::ticker, "tickerListQuery", "ticker",
                      {"select ticker_id, tickerindex, label, value, changepct, headline from ticker",
                       "order by tickerindex, ticker_id;"},
                      "ticker_id", {"update ticker set tickerindex=:place where ticker_id=:id;"},
                      {"delete from ticker where ticker_id=:id;"}),
      breakingQuery(MainModule().sqldb, "breakingQuery",
                    {"select breakingnews from setup order by setup_id limit 1;"}, {"breakingnews"}),
      saveBreakingQuery(MainModule().sqldb, "saveBreakingQuery",
                        {"update setup set breakingnews=:line",
                         "order by setup_id limit 1;"}),
      addBreakingQuery(MainModule().sqldb, "addBreakingQuery",
                       {"insert into setup (breakingnews, imgFolder) select :line, '/images/' from dual",
                        "where not exists (select 1 from setup);"}),
      addQuery(MainModule().sqldb, "tickerAddQuery",
               {"insert into ticker (tickerindex, label, value, changepct, headline)",
                "select coalesce(max(tickerindex), 0) + 1, :label, :value, :change, :headline from ticker;"}),
      updateQuery(MainModule().sqldb, "tickerUpdateQuery",
                  {"update ticker set label=:label, value=:value, changepct=:change, headline=:headline",
                   "where ticker_id=:id;"}) {
  auto* panel = new TWebPanel(sheet, "panTickerEdit");
  panel->setAlign(TAlign::alTop);
  panel->setHeight(176);
  lblBreaking = label(panel, "lblBreaking", "Breaking news:", 10, 12, 120);
  edBreaking = edit(panel, "edBreaking", lblBreaking, 130, 12, 640, kBreakingLength);
  btnSaveBreaking = commandButton(panel, "btnSaveBreaking", "Save Line", 780, 6, 110, 35);
  btnSaveBreaking->OnClick = [this](TControl*) { btnSaveBreakingClick(); };

  auto* caption = new TWebLabel(panel, "lblTickerItems");
  caption->setBounds(10, 54, 700, 17);
  caption->setCaption("Ticker items: a market figure (label, value, change in %) or a headline.");
  auto* l = label(panel, "lblTickerLabel", "Label:", 10, 80, 50);
  edLabel = edit(panel, "edTickerLabel", l, 60, 80, 120, kTickerLabelLength);
  l = label(panel, "lblTickerValue", "Value:", 196, 80, 50);
  edValue = edit(panel, "edTickerValue", l, 246, 80, 120, kTickerValueLength);
  l = label(panel, "lblTickerChange", "Change %:", 382, 80, 80);
  edChange = edit(panel, "edTickerChange", l, 462, 80, 80, 9);
  l = label(panel, "lblHeadline", "Headline:", 10, 110, 70);
  edHeadline = edit(panel, "edHeadline", l, 80, 110, 690, kHeadlineLength);
  buildList(sheet, panel, "Ticker", "Update", 140, 32, "tickerGrid",
            {{"label", "Label", 110, TAlignment::taLeftJustify},
             {"value", "Value", 110, TAlignment::taRightJustify},
             {"changepct", "Change %", 80, TAlignment::taRightJustify},
             {"headline", "Headline", 520, TAlignment::taLeftJustify}});
  btnChange->setCaption("Change");
  btnAdd->OnClick = [this](TControl*) { btnAddClick(); };
  btnChange->OnClick = [this](TControl*) { btnUpdateClick(); };
  // A click on an item puts it in the fields, ready to be changed.
  grid->OnClick = [this](TControl*) {
    // With an empty list there is no row to copy into the fields.
    if (!listQuery.hasRow()) return;
    edLabel->setText(listQuery.fieldByName("label").asString());
    edValue->setText(listQuery.fieldByName("value").asString());
    edChange->setText(listQuery.fieldByName("changepct").asString());
    edHeadline->setText(listQuery.fieldByName("headline").asString());
  };
}

void TTickerTab::load() {
  // Closing first makes open read the table again instead of keeping an open result.
  if (breakingQuery.isOpen()) breakingQuery.close();
  breakingQuery.open();
  // With no setup row the field shows empty.
  edBreaking->setText(breakingQuery.hasRow() ? breakingQuery.fieldByName("breakingnews").asString() : "");
  breakingQuery.close();
  if (listQuery.isOpen()) listQuery.close();
  listQuery.open();
}

void TTickerTab::btnSaveBreakingClick() {
  if (!allowed(Act::changeTicker)) return;
  const std::string line = trimmed(edBreaking->Text());
  if (!fits(line, kBreakingLength, "The breaking-news line")) return;
  // Both statements and the audit line commit together or not at all.
  data::Transaction transaction(MainModule().sqldb);
  saveBreakingQuery.setString("line", line);
  saveBreakingQuery.execSQL();
  // After the update, this insert adds a row only when setup has none, so the line is saved
  // whether or not the setup row exists.
  addBreakingQuery.setString("line", line);
  addBreakingQuery.execSQL();
  // An empty line is saved too, and audited as cleared.
  audit(audit_action::ticker, line.empty() ? "breaking-news line cleared" : "breaking-news line: " + line);
  transaction.commit();
  ShowMessage(line.empty() ? "The breaking-news line is cleared." : "The breaking-news line is saved.");
}

bool TTickerTab::itemIsValid(data::Query& query) {
  const std::string itemLabel = trimmed(edLabel->Text()), value = trimmed(edValue->Text()),
                    change = trimmed(edChange->Text()), headline = trimmed(edHeadline->Text());
  if (!fits(itemLabel, kTickerLabelLength, "The label") || !fits(value, kTickerValueLength, "The value") ||
      !fits(headline, kHeadlineLength, "The headline"))
    return false;
  std::optional<std::string> number;
  // A headline wins: label and value are then stored empty and the change as NULL.
  if (headline.empty()) {
    if (itemLabel.empty() || value.empty()) {
      ShowMessage("Please fill in a label and a value, or a headline.");
      return false;
    }
    // A figure with no change typed is stored with a change of "0".
    number = change.empty() ? std::optional<std::string>("0") : changeOf(change);
    if (!number) {
      // Only the first 20 characters of the refused text are echoed back.
      ShowMessage("The change \u201c" + change.substr(0, 20) + "\u201d is not a number of per cent such as 0.62 or -1.5.");
      return false;
    }
  }
  query.setString("label", headline.empty() ? itemLabel : "");
  query.setString("value", headline.empty() ? value : "");
  if (number) query.setString("change", *number);
  else query.setNull("change");
  query.setString("headline", headline);
  return true;
}

void TTickerTab::btnAddClick() {
  if (!allowed(Act::changeTicker) || !itemIsValid(addQuery)) return;
  // The new item takes one past the highest place, or 1 on an empty list, so it sorts last.
  addQuery.execSQL();
  audit(audit_action::ticker, "added an item");
  listQuery.refresh();
  // After the refresh, moving to the last record selects the item just added.
  listQuery.moveTo(listQuery.recordCount());
}

void TTickerTab::btnUpdateClick() {
  if (!allowed(Act::changeTicker)) return;
  const long long id = currentId();
  // An id of 0 stops the update before the fields are checked.
  if (id == 0 || !itemIsValid(updateQuery)) return;
  updateQuery.setInteger("id", id);
  updateQuery.execSQL();
  // listQuery is not yet refreshed, so currentItem names the item as it read before this change.
  audit(audit_action::ticker, "changed \u201c" + currentItem() + "\u201d");
  showRow(id);
}

std::string TTickerTab::currentItem() const {
  // A headline item is named by its headline, a market figure by its label.
  const std::string headline = listQuery.fieldByName("headline").asString();
  return headline.empty() ? listQuery.fieldByName("label").asString() : headline;
}
