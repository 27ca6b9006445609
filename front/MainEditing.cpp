// The ways from the front page into editing: the left column and the "Edit" controls, which
// only a session that may edit sees (the one on a story page edits that story), and the
// address /edit. Each asks for the editor sign-in first where it is needed.
#include "front/Main.h"

#include "editor/EditUnit.h"
#include "editor/KeptSignIn.h"
#include "editor/NewStoryUnit.h"
#include "editor/SignInUnit.h"

using namespace web;

bool frontNeedsSession(const std::string& path, const SessionOrigin& origin, bool localEditing) {
  if (path == "/edit" || origin.cookies.contains(kKeptSignInCookie)) return true;
  return editsLocally(origin, localEditing);
}

void TMainForm::btnSearchClick(TControl* Sender) {
  if (mayEdit()) {
    openContentEditor();
    return;
  }
  askForEditorSignIn([this] {
    showEditControls();
    openContentEditor();
  });
}

void TMainForm::openContentEditor() {
  EditForm()->ShowModal([this](TWebForm*, int modalResult) {
    if (modalResult == mrOk) loadFTSection();
  });
}

void TMainForm::btnEditStoryClick(TControl* Sender) {
  const long long id = shownStoryId_;
  if (id <= 0 || !mayEdit()) return;
  // Saved, the story page and the featured section show the story as it is now.
  NewStoryForm()->EditStory(static_cast<int>(id), [this, id](TWebForm*, int modalResult) {
    if (modalResult != mrOk) return;
    loadFTSection();
    if (shownStoryId_ == id) openStory(id, false);
  });
}

void TMainForm::buildEditControls() {
  btnEdit = new TWebSpeedButton(panHeader, "btnEdit");
  btnEdit->setCaption("Edit");
  btnEdit->setVisible(false);
  btnEdit->OnClick = [this](TControl* sender) { btnSearchClick(sender); };
  btnEditStory = new TWebSpeedButton(panStory, "btnEditStory");
  btnEditStory->setCaption("Edit");
  btnEditStory->setVisible(false);
  btnEditStory->OnClick = [this](TControl* sender) { btnEditStoryClick(sender); };
}

void TMainForm::placeEditControls(int W, int F) {
  constexpr int width = 72;
  btnEdit->setBounds(W - width - 8, (panHeader->Height() - 36) / 2, width, 36);
  btnEditStory->setBounds(F - width, 0, width, 32);
}

void TMainForm::showEditControls() {
  const bool editor = mayEdit();
  btnEdit->setVisible(editor);
  btnEditStory->setVisible(editor && shownStoryId_ > 0);
}
