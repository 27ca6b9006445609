// The story editor's pictures from the library: the story's own picture (shown with its
// caption and credit on the story page), a picture to cut the front image from, and pictures
// in the text.
#include "editor/NewStoryUnit.h"

#include "editor/CommandButton.h"
#include "editor/CropUnit.h"
#include "editor/LibraryUnit.h"
#include "editor/PictureLibrary.h"
#include "session/MainModule.h"
#include "web/ScriptText.h"

using namespace web;

namespace {

// Puts `text` into the story text where its cursor is (at the end when the editor never
// placed it), as a paragraph of its own, and tells the server through the memo's own input.
std::string insertIntoTextScript(const std::string& text) {
  return "(function () {\n"
         "  var m = NewStoryForm.meText.el, v = m.value;\n"
         "  var at = typeof m.selectionEnd === 'number' && m.dataset.placed === '1' ? m.selectionEnd : v.length;\n"
         "  var before = v.slice(0, at), after = v.slice(at);\n"
         "  var lead = before === '' || /\\n\\n$/.test(before) ? '' : /\\n$/.test(before) ? '\\n' : '\\n\\n';\n"
         "  var tail = after === '' ? '' : /^\\n\\n/.test(after) ? '' : /^\\n/.test(after) ? '\\n' : '\\n\\n';\n"
         "  var piece = lead + \"" + jsStringContent(text) + "\" + tail;\n"
         "  m.value = before + piece + after;\n"
         "  m.selectionStart = m.selectionEnd = before.length + piece.length;\n"
         "  m.dataset.placed = '1';\n"
         "  m.dispatchEvent(new Event('input', { bubbles: true }));\n"
         "})();";
}

// The cursor counts once the editor has put it somewhere in the text.
const char* const kNoteCursorScript =
    "(function () {\n"
    "  var m = NewStoryForm.meText.el;\n"
    "  var note = function () { m.dataset.placed = '1'; };\n"
    "  m.addEventListener('keyup', note);\n"
    "  m.addEventListener('mouseup', note);\n"
    "})();";

}  // namespace

void TNewStoryForm::addPictureControls() {
  btnLibrary = commandButton(Panel2, "btnLibrary", "Picture Library", 832, 130, 114, 43);
  btnLibrary->OnClick = [this](TControl* sender) { btnLibraryClick(sender); };
  lblStoryPicture = new TWebLabel(Panel2, "lblStoryPicture");
  lblStoryPicture->setBounds(592, 198, 480, 15);
  showStoryPicture();
}

void TNewStoryForm::SpeedButton5Click(TControl* Sender) { openLibrary("Choose the story picture"); }

void TNewStoryForm::btnLibraryClick(TControl* Sender) { openLibrary("Picture library"); }

void TNewStoryForm::openLibrary(const std::string& caption) {
  AddJS(kNoteCursorScript);
  LibraryForm()->Choose(caption, [this](TWebForm* sender, int modalResult) {
    auto* library = static_cast<TLibraryForm*>(sender);
    if (modalResult != mrOk || !library->chosen) return;
    const LibraryPicture picture = *library->chosen;
    switch (library->use) {
      case TLibraryForm::Use::storyPicture:
        storyURL = picture.file;
        pictureID = picture.id;
        showStoryPicture();
        break;
      case TLibraryForm::Use::frontImageSource:
        CropForm()->ShowPicture(picture.file, [this](TWebForm* cropped, int result) {
          if (result != mrOk) return;
          auto* crop = static_cast<TCropForm*>(cropped);
          SetFrontImg(crop->newFileName, crop->DestName);
        });
        break;
      case TLibraryForm::Use::inText:
        AddJS(insertIntoTextScript(pictureMarkdown(picture, MainModule().imgFolder)));
        break;
    }
  });
}

void TNewStoryForm::showStoryPicture() {
  lblStoryPicture->setCaption(storyURL.empty() ? "Story picture: none"
                                               : "Story picture: " + MainModule().imgFolder + storyURL);
}

// A story saved before the library may name its picture without an entry, or name the bare
// image folder (no picture).
void TNewStoryForm::loadStoryPicture(const std::string& storyimgUrl) {
  storyURL = getFileName(storyimgUrl);
  if (storyURL.find('/') != std::string::npos) storyURL.clear();
  data::Query q(MainModule().sqldb, "storyPictureQuery", {"select picture_id from story where story_id = :id;"});
  q.setInteger("id", storyID);
  q.open();
  pictureID = q.hasRow() ? q.fieldByName("picture_id").asInteger() : 0;
  q.close();
  showStoryPicture();
}

void TNewStoryForm::saveStoryPicture(long long id) {
  data::Query q(MainModule().sqldb, "saveStoryPictureQuery",
                {"update story set picture_id = (select picture_id from picture where picture_id = :picture",
                 "and file = :file) where story_id = :id;"});
  q.setInteger("picture", pictureID);
  q.setString("file", storyURL);
  q.setInteger("id", id);
  q.execSQL();
}
