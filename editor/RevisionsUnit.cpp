/*
 * Runs the revisions dialog. A grid is bound to a list query over the story's live and kept
 * versions, two combo boxes pick versions to compare, an HTML frame shows the difference, and a
 * button restores a version. Show fills versions_ and both combo lists from the same query rows
 * the grid shows, so combo indexes and versions_ indexes match. Compare and restore reload
 * versions in full through loadVersion. Restore only sets `restored` and closes with mrOk; saving
 * is left to the caller's finished callback.
 */
#include "editor/RevisionsUnit.h"

#include <algorithm>

#include "editor/CommandButton.h"
#include "editor/Roles.h"
#include "editor/StoryDiff.h"
#include "session/MainModule.h"

using namespace web;

namespace {

// Labels get a fixed height of 18.
TWebLabel* label(TControl* parent, const char* name, const char* caption, int left, int top, int width) {
  auto* control = new TWebLabel(parent, name);
  control->setBounds(left, top, width, 18);
  control->setCaption(caption);
  return control;
}

}  // namespace

// model_ wraps listQuery_, which the class declares before it, so the query exists when the model
// is constructed.
TRevisionsForm::TRevisionsForm()
    : TWebForm("RevisionsForm"),
      listQuery_(MainModule().sqldb, "revisionListQuery", versionListLines(), versionListFields()),
      model_(listQuery_) {
  setFormCaption("Revisions");
  setClientWidth(900);
  setClientHeight(620);

  panTop = new TWebPanel(this, "panTop");
  panTop->setAlign(TAlign::alTop);
  panTop->setHeight(57);
  lblStory = label(panTop, "lblStory", "", 16, 8, 560);
  label(panTop, "lblHowTo", "Restore saves the chosen version as a new one; nothing is lost.", 16, 30, 560);
  btnRestore = commandButton(panTop, "btnRestore", "Restore", 620, 8, 120, 43);
  btnRestore->OnClick = [this](TControl* sender) { btnRestoreClick(sender); };
  btnClose = commandButton(panTop, "btnClose", "Close", 764, 8, 120, 43);
  // Close returns mrCancel, leaving `restored` as Show cleared it.
  btnClose->OnClick = [this](TControl*) { setModalResult(mrCancel); };

  grid = new TWebDBGrid(this, "grid");
  grid->setAlign(TAlign::alTop);
  grid->setHeight(190);
  grid->DataSource = &model_;
  grid->Columns = {{"version", "Version", 70, TAlignment::taRightJustify},
                   {"savedby", "Saved by", 170, TAlignment::taLeftJustify},
                   {"saved", "Saved", 170, TAlignment::taLeftJustify},
                   {"replacedby", "Replaced by", 170, TAlignment::taLeftJustify},
                   {"replaced", "Replaced", 170, TAlignment::taLeftJustify}};

  panCompare = new TWebPanel(this, "panCompare");
  panCompare->setAlign(TAlign::alTop);
  panCompare->setHeight(50);
  lblFrom = label(panCompare, "lblFrom", "Compare:", 16, 16, 70);
  cbFrom = new TWebComboBox(panCompare, "cbFrom");
  cbFrom->setBounds(86, 12, 330, 23);
  lblFrom->setFocusControl(cbFrom);
  lblTo = label(panCompare, "lblTo", "with:", 428, 16, 40);
  cbTo = new TWebComboBox(panCompare, "cbTo");
  cbTo->setBounds(468, 12, 330, 23);
  lblTo->setFocusControl(cbTo);
  btnCompare = commandButton(panCompare, "btnCompare", "Compare", 810, 6, 80, 37);
  btnCompare->OnClick = [this](TControl* sender) { btnCompareClick(sender); };

  frDiff = new TWebHTMLFrame(this, "frDiff");
  frDiff->setAlign(TAlign::alClient);
}

void TRevisionsForm::Show(long long storyId, std::function<void(TWebForm*, int)> finished) {
  storyId_ = storyId;
  // `restored` is cleared first so a cancelled or refused call never hands back an earlier call's
  // version.
  restored = {};
  // On refusal the form is not shown and `finished` is never called.
  if (!mayRead()) return;
  // The query may still be open from an earlier Show, so it is closed before the id is bound
  // again.
  if (listQuery_.isOpen()) listQuery_.close();
  listQuery_.setInteger("id", storyId);
  listQuery_.open();
  versions_.clear();
  std::vector<std::string> names;
  for (listQuery_.first(); !listQuery_.eof(); listQuery_.next()) {
    versions_.push_back(versionHeader(listQuery_));
    names.push_back(versions_.back().name());
  }
  // The newest earlier version is the one most often wanted back.
  listQuery_.moveTo(versions_.size() > 1 ? 1 : 0);
  // The live version is loaded in full only for its title.
  const StoryVersion now = loadVersion(MainModule().sqldb, storyId, 0);
  // versions_ includes the live row, so the count is size-1: size 3 gives "2 earlier versions.",
  // size 2 gives "1 earlier version.".
  lblStory->setCaption("\u201c" + now.title + "\u201d: " +
                       (versions_.size() <= 1 ? std::string("no earlier versions yet.")
                                              : std::to_string(versions_.size() - 1) + " earlier version" +
                                                    (versions_.size() == 2 ? "." : "s.")));
  cbFrom->setItems(names);
  cbTo->setItems(names);
  cbFrom->setItemIndex(versions_.size() > 1 ? 1 : 0);
  cbTo->setItemIndex(0);
  frDiff->setHTML("");
  btnRestore->setEnabled(versions_.size() > 1);
  ShowModal(std::move(finished));
  // With at least one earlier version, the difference between the default choices (newest revision
  // against now) is drawn at once.
  if (versions_.size() > 1) btnCompareClick(btnCompare);
}

// First allowed(openEditor) is checked, which refreshes the account and reports its own refusal.
// Editors and above pass. Anyone else must be the story's author; a missing story or an authorId
// of 0 refuses.
bool TRevisionsForm::mayRead() {
  if (!allowed(Act::openEditor)) return false;
  const SignedIn& who = MainModule().signedIn;
  if (who.atLeast(Role::editor)) return true;
  data::Query story(MainModule().sqldb, "revisionsAuthorQuery", {"select author_id from story where story_id=:id;"},
                    {"author_id"});
  story.setInteger("id", storyId_);
  story.open();
  const bool own = story.hasRow() && who.authorId != 0 && story.fieldByName("author_id").asInteger() == who.authorId;
  story.close();
  if (!own) ShowMessage("Writers may see the revisions of their own stories only.");
  return own;
}

void TRevisionsForm::btnCompareClick(TControl* Sender) {
  // Rights are checked on every click, since the account may have changed since Show.
  if (!mayRead()) return;
  const int from = cbFrom->ItemIndex(), to = cbTo->ItemIndex();
  const int count = static_cast<int>(versions_.size());
  // An index of -1 means nothing is chosen in that box.
  if (from < 0 || to < 0 || from >= count || to >= count) {
    ShowMessage("Please choose two versions to compare.");
    return;
  }
  // The list runs newest first: the one further down is the older.
  const long long older = versions_[std::max(from, to)].revisionId, newer = versions_[std::min(from, to)].revisionId;
  frDiff->setHTML(differenceHtml(loadVersion(MainModule().sqldb, storyId_, older),
                                 loadVersion(MainModule().sqldb, storyId_, newer)));
}

void TRevisionsForm::btnRestoreClick(TControl* Sender) {
  if (!mayRead()) return;
  // Restore acts on the grid's current query row, not on the combo boxes.
  if (!listQuery_.hasRow()) return;
  const StoryVersion chosen = versionHeader(listQuery_);
  if (chosen.revisionId == 0) {
    ShowMessage("This is the version the story has now: please choose an earlier one.");
    return;
  }
  Confirm("Restore version " + std::to_string(chosen.version) +
              "? It is saved as a new version, and the story as it is now is kept among the revisions.",
          "Restore", "Cancel", [this, id = chosen.revisionId](int button) {
            // Button 0 is Restore; rights are checked again when the answer arrives.
            if (button != 0 || !mayRead()) return;
            restored = loadVersion(MainModule().sqldb, storyId_, id);
            // A revision that no longer loads for this story comes back as revision 0, and the
            // form stays open.
            if (restored.revisionId == 0) return;
            setModalResult(mrOk);
          });
}

TRevisionsForm* RevisionsForm() { return Session::current().formInstance<TRevisionsForm>(); }
