/*
 * Holds a modal question with three answers: Overwrite closes with mrOk and Keep editing with
 * mrCancel. Ask fills in what happened and the other version, then shows the form, and the
 * answered callback receives the result. See their version only reveals the memo and leaves the
 * dialog open.
 */
#include "editor/ConflictUnit.h"

#include "editor/CommandButton.h"
#include "web/Session.h"

using namespace web;

TConflictForm::TConflictForm() : TWebForm("ConflictForm") {
  setFormCaption("Saved by somebody else");
  setClientWidth(620);
  setClientHeight(420);

  lblWho = new TWebLabel(this, "lblWho");
  lblWho->setBounds(16, 8, 588, 18);
  lblYours = new TWebLabel(this, "lblYours");
  lblYours->setBounds(16, 28, 588, 18);
  lblYours->setCaption("Your text is still in the story editor.");
  btnSee = commandButton(this, "btnSee", "See their version", 16, 56, 180, 40);
  btnSee->OnClick = [this](TControl* sender) { btnSeeClick(sender); };
  btnOverwrite = commandButton(this, "btnOverwrite", "Overwrite", 220, 56, 180, 40);
  btnOverwrite->OnClick = [this](TControl* sender) { btnOverwriteClick(sender); };
  btnKeep = commandButton(this, "btnKeep", "Keep editing", 424, 56, 180, 40);
  btnKeep->OnClick = [this](TControl* sender) { btnKeepClick(sender); };
  // Their version, to read and copy from; nothing typed here is saved.
  meTheirs = new TWebMemo(this, "meTheirs");
  meTheirs->setBounds(16, 110, 588, 294);
  // Their version stays hidden until See their version is clicked.
  meTheirs->setVisible(false);
}

void TConflictForm::Ask(const std::string& what, const std::string& theirs,
                        std::function<void(TWebForm*, int)> answered) {
  lblWho->setCaption(what);
  meTheirs->setText(theirs);
  // Hidden again on every Ask, so a memo revealed during an earlier question does not show at
  // once.
  meTheirs->setVisible(false);
  ShowModal(std::move(answered));
}

// Leaves the modal result unset, so the form stays open for Overwrite or Keep editing.
void TConflictForm::btnSeeClick(TControl* Sender) { meTheirs->setVisible(true); }

void TConflictForm::btnOverwriteClick(TControl* Sender) { setModalResult(mrOk); }

void TConflictForm::btnKeepClick(TControl* Sender) { setModalResult(mrCancel); }

TConflictForm* ConflictForm() { return Session::current().formInstance<TConflictForm>(); }
