/*
 * Shows the picture library as a modal window: a page of thumbnails drawn as HTML in a frame, and
 * beside it the chosen picture's texts and the buttons that use it. Choose resets the state and
 * opens the window. showPage redraws the list from `search_` and `skip_`. Clicks in the frame come
 * back as "pick" events that select a picture, and showChosen mirrors `chosen` into the fields.
 * Uploading, saving texts and deleting all change `chosen` and redraw both sides. hand sets `use`
 * and closes with mrOk, after which the opener reads `chosen` and `use`.
 */
#include "editor/LibraryUnit.h"

#include <stdexcept>

#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "editor/PictureUpload.h"
#include "editor/Roles.h"
#include "imaging/PictureFacts.h"
#include "session/MainModule.h"
#include "web/Html.h"
#include "web/Url.h"

using namespace web;

namespace {

// Gives every label a height of 16 and takes its caption from a C string.
TWebLabel* label(TControl* parent, const char* name, const char* caption, int left, int top, int width) {
  auto* control = new TWebLabel(parent, name);
  control->setBounds(left, top, width, 16);
  control->setCaption(caption);
  return control;
}

// The list's markup: one button per picture, its small copy above its caption. The script
// reports the picture clicked; it is part of the markup, so it runs each time the list is set.
std::string listHtml(const std::vector<LibraryPicture>& pictures, long long selected, const std::string& imgFolder,
                     const std::string& folderOnDisk) {
  // The styles and the list share the id libraryThumbs, and the script looks the list up by that
  // id. A button whose aria-pressed is true is drawn with the red border.
  std::string html =
      "<style>#libraryThumbs{display:flex;flex-wrap:wrap;gap:8px;padding:8px;align-content:flex-start;"
      "height:100%;box-sizing:border-box;overflow:auto}"
      "#libraryThumbs button{width:150px;height:150px;padding:4px;border:2px solid #ccc;background:#fff;"
      "cursor:pointer;display:flex;flex-direction:column;align-items:center;font:12px sans-serif;color:#222}"
      "#libraryThumbs button[aria-pressed=true]{border-color:#9b0505;background:#fdeaea}"
      "#libraryThumbs img{max-width:140px;max-height:100px;object-fit:contain;flex:none}"
      "#libraryThumbs span{overflow:hidden;text-overflow:ellipsis;white-space:nowrap;max-width:140px;margin-top:4px}"
      "#libraryThumbs p{font:14px sans-serif;margin:8px}</style>\n<div id=\"libraryThumbs\">";
  // An empty page still gets the container, so the click handler below always finds its element.
  if (pictures.empty()) html += "<p>No pictures found.</p>";
  for (const LibraryPicture& p : pictures) {
    const std::string thumb = libraryThumbnail(folderOnDisk, p.file);
    const std::string shown = p.caption.empty() ? p.file : p.caption;
    // data-picture carries the id that the script sends back, and aria-pressed marks the picture
    // currently in `chosen`.
    html += "<button type=\"button\" data-picture=\"" + std::to_string(p.id) + "\" aria-pressed=\"" +
            (p.id == selected ? "true" : "false") + "\" title=\"" + htmlEscape(p.file) + "\">";
    // Only the part of the thumbnail path after the first '/' is percent-encoded. When there is no
    // '/', find returns npos, npos + 1 wraps to 0, the prefix is empty and the whole name is
    // encoded. A picture without a thumbnail shows its caption only.
    if (!thumb.empty())
      html += "<img src=\"" + htmlEscape(imgFolder + thumb.substr(0, thumb.find('/') + 1) +
                                         percentEncode(thumb.substr(thumb.find('/') + 1))) +
              "\" alt=\"" + htmlEscape(p.alt) + "\" loading=\"lazy\">";
    html += "<span>" + htmlEscape(shown) + "</span></button>";
  }
  // The click handler sends "pick" with "id=<number>" to the frame's ajax event, which frameEvent
  // checks before any use.
  html +=
      "</div>\n<script>document.getElementById('libraryThumbs').addEventListener('click', function (e) {\n"
      "  var b = e.target.closest('button[data-picture]');\n"
      "  if (b) ajaxRequest(LibraryForm.thumbsFrame, 'pick', ['id=' + b.dataset.picture]);\n"
      "});</script>";
  return html;
}

std::string sizeText(const LibraryPicture& p) {
  // The size is in KB rounded up: 1500 bytes gives (1500 + 1023) / 1024 = 2, and 0 bytes gives 0.
  // Only the first 16 characters of the upload time are shown.
  std::string text = std::to_string(p.width) + " × " + std::to_string(p.height) + " · " +
                     std::to_string((p.bytes + 1023) / 1024) + " KB · " + p.uploaded.substr(0, 16);
  if (!p.uploadedBy.empty()) text += " by " + p.uploadedBy;
  return text;
}

}  // namespace

TLibraryForm::TLibraryForm() : TWebForm("LibraryForm") {
  setFormCaption("Picture library");
  setClientWidth(1000);
  setClientHeight(560);

  panTop = new TWebPanel(this, "panTop");
  panTop->setAlign(TAlign::alTop);
  panTop->setHeight(45);
  lblSearch = label(panTop, "lblSearch", "Search:", 12, 14, 56);
  edSearch = new TWebEdit(panTop, "edSearch");
  edSearch->setBounds(70, 10, 240, 23);
  edSearch->setMaxLength(100);
  lblSearch->setFocusControl(edSearch);
  btnSearch = commandButton(panTop, "btnSearch", "Search", 318, 5, 90, 35);
  btnSearch->OnClick = [this](TControl*) { searchClick(); };
  btnNewer = commandButton(panTop, "btnNewer", "Newer", 430, 5, 90, 35);
  btnNewer->OnClick = [this](TControl*) {
    // Steps one page back without letting the unsigned `skip_` go below zero: 24 becomes 12, 12
    // becomes 0, and 5 becomes 0.
    skip_ = skip_ > kPageSize ? skip_ - kPageSize : 0;
    showPage();
  };
  btnOlder = commandButton(panTop, "btnOlder", "Older", 524, 5, 90, 35);
  btnOlder->OnClick = [this](TControl*) {
    // `more_` comes from the last showPage, so Older does nothing past the final page.
    if (!more_) return;
    skip_ += kPageSize;
    showPage();
  };
  btnUpload = commandButton(panTop, "btnUpload", "Upload Picture", 660, 5, 150, 35);
  btnUpload->OnClick = [this](TControl*) { picUpload->Execute(); };
  btnClose = commandButton(panTop, "btnClose", "Close", 880, 5, 105, 35);
  btnClose->OnClick = [this](TControl*) { setModalResult(mrCancel); };

  thumbsFrame = new TWebHTMLFrame(this, "thumbsFrame");
  thumbsFrame->setBounds(0, 45, 660, 515);
  thumbsFrame->OnAjaxEvent = [this](TControl*, const std::string& name, const std::vector<std::string>& params) {
    frameEvent(name, params);
  };

  lblPicture = new TWebLabel(this, "lblPicture");
  lblPicture->setBounds(676, 56, 310, 16);
  lblPicture->setCaption("Choose a picture on the left, or upload one.");
  lblSize = new TWebLabel(this, "lblSize");
  lblSize->setBounds(676, 76, 310, 16);
  lblCaption = label(this, "lblCaption", "Caption:", 676, 104, 300);
  edCaption = new TWebEdit(this, "edCaption");
  edCaption->setBounds(676, 122, 310, 23);
  edCaption->setMaxLength(static_cast<int>(kCaptionLength));
  lblCaption->setFocusControl(edCaption);
  lblCredit = label(this, "lblCredit", "Credit:", 676, 154, 300);
  edCredit = new TWebEdit(this, "edCredit");
  edCredit->setBounds(676, 172, 310, 23);
  edCredit->setMaxLength(static_cast<int>(kCreditLength));
  lblCredit->setFocusControl(edCredit);
  lblAlt = label(this, "lblAlt", "Alt text (what the picture shows):", 676, 204, 300);
  edAlt = new TWebEdit(this, "edAlt");
  edAlt->setBounds(676, 222, 310, 23);
  edAlt->setMaxLength(static_cast<int>(kAltLength));
  lblAlt->setFocusControl(edAlt);
  btnSaveTexts = commandButton(this, "btnSaveTexts", "Save Texts", 676, 256, 150, 35);
  btnSaveTexts->OnClick = [this](TControl*) { saveTexts(); };
  btnStory = commandButton(this, "btnStory", "Use as Story Picture", 676, 320, 310, 35);
  btnStory->OnClick = [this](TControl*) { hand(Use::storyPicture); };
  btnFront = commandButton(this, "btnFront", "Crop for Front Image", 676, 362, 310, 35);
  btnFront->OnClick = [this](TControl*) { hand(Use::frontImageSource); };
  btnText = commandButton(this, "btnText", "Put in Text", 676, 404, 310, 35);
  btnText->OnClick = [this](TControl*) { hand(Use::inText); };
  btnDelete = commandButton(this, "btnDelete", "Delete from Library", 676, 500, 310, 35);
  btnDelete->OnClick = [this](TControl*) { deleteClick(); };

  picUpload = new TWebFileUpload(this, "picUpload");
  picUpload->OnCompleted = [this](TControl*, UploadedFile& file) { uploadCompleted(file); };
}

// Each opening starts from the first page with no search and nothing chosen, so nothing is carried
// over from an earlier use of this per-session form.
void TLibraryForm::Choose(const std::string& caption, std::function<void(TWebForm*, int)> finished) {
  setFormCaption(caption);
  // Stories written before the library bring their pictures in the first time it is opened.
  takeStoryPicturesIntoLibrary(MainModule().sqldb, imageFolderOnDisk());
  chosen.reset();
  search_.clear();
  skip_ = 0;
  showPage();
  showChosen();
  ShowModal(std::move(finished));
}

void TLibraryForm::showPage() {
  // Asks for one page of up to kPageSize pictures after skipping `skip_` of them. Newer is enabled
  // only away from the first page, and Older only when the query reports more pictures.
  LibraryPage page = findPictures(MainModule().sqldb, search_, skip_, kPageSize);
  more_ = page.more;
  btnNewer->setEnabled(skip_ > 0);
  btnOlder->setEnabled(more_);
  // Passing 0 when nothing is chosen leaves every button unpressed.
  thumbsFrame->setHTML(listHtml(page.pictures, chosen ? chosen->id : 0, MainModule().imgFolder, imageFolderOnDisk()));
}

void TLibraryForm::select(long long id) {
  // Reads the picture again from the database, so `chosen` reflects its stored texts. The list is
  // redrawn to move the highlight.
  chosen = libraryPicture(MainModule().sqldb, id);
  showChosen();
  showPage();
}

void TLibraryForm::showChosen() {
  const bool any = chosen.has_value();
  lblPicture->setCaption(any ? chosen->file : "Choose a picture on the left, or upload one.");
  lblSize->setCaption(any ? sizeText(*chosen) : "");
  edCaption->setText(any ? chosen->caption : "");
  edCredit->setText(any ? chosen->credit : "");
  edAlt->setText(any ? chosen->alt : "");
  // The text fields and the use and delete buttons are enabled only while a picture is chosen.
  for (TControl* c : {static_cast<TControl*>(edCaption), static_cast<TControl*>(edCredit),
                      static_cast<TControl*>(edAlt), static_cast<TControl*>(btnSaveTexts),
                      static_cast<TControl*>(btnStory), static_cast<TControl*>(btnFront),
                      static_cast<TControl*>(btnText), static_cast<TControl*>(btnDelete)})
    c->setEnabled(any);
}

void TLibraryForm::searchClick() {
  std::string text = edSearch->Text();
  // The search is limited to 100 characters, and a new search always starts at the first page.
  search_ = cutToCharacters(text, 100);
  skip_ = 0;
  showPage();
}

void TLibraryForm::frameEvent(const std::string& name, const std::vector<std::string>& params) {
  // Only a single "id=<digits>" parameter is accepted: "id=42" selects 42, while "id=" or "id=4a"
  // is ignored. At most 9 digits keeps std::stoll within range.
  if (name != "pick" || params.size() != 1 || !params[0].starts_with("id=")) return;
  const std::string digits = params[0].substr(3);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return;
  select(std::stoll(digits));
}

void TLibraryForm::uploadCompleted(UploadedFile& file) {
  if (!allowed(Act::openEditor)) return;
  // No stored file means no picture is added.
  std::optional<std::string> stored = storeUploadedPicture(file);
  if (!stored) return;
  LibraryPicture kept;
  try {
    kept = keepInLibrary(MainModule().sqldb, imageFolderOnDisk(), *stored, MainModule().signedIn.accountId);
  } catch (const imaging::Error& failed) {
    // Rethrows an imaging failure as std::runtime_error, with the message first passed through
    // withoutDataFolder.
    throw std::runtime_error(withoutDataFolder(failed.what()));
  }
  // keepInLibrary can return a picture that is already in the library under another file name. In
  // that case the editor is told, and no upload is audited.
  if (kept.file != *stored)
    ShowMessage("The library has this picture already, as " + kept.file + ".");
  else
    audit(audit_action::picture, "uploaded " + kept.file);
  chosen = kept;
  // The list goes back to its first page with no search, and the kept picture becomes the chosen
  // one.
  search_.clear();
  edSearch->setText("");
  skip_ = 0;
  showChosen();
  showPage();
}

void TLibraryForm::saveTexts() {
  if (!chosen || !allowed(Act::openEditor)) return;
  // describePicture returns false when the picture no longer exists; the window then drops the
  // choice and redraws.
  if (!describePicture(MainModule().sqldb, chosen->id, edCaption->Text(), edCredit->Text(), edAlt->Text())) {
    ShowMessage("This picture was deleted from the library meanwhile.");
    chosen.reset();
    showChosen();
    showPage();
    return;
  }
  audit(audit_action::picture, "described " + chosen->file);
  // Reloads the picture so `chosen` holds the texts as they were saved.
  select(chosen->id);
}

void TLibraryForm::hand(Use how) {
  if (!chosen || !allowed(Act::openEditor)) return;
  // Texts typed but not saved count: what the editor sees is what the story gets.
  if (edCaption->Text() != chosen->caption || edCredit->Text() != chosen->credit || edAlt->Text() != chosen->alt) {
    saveTexts();
    // saveTexts clears `chosen` when the picture is gone, so there is nothing left to hand over.
    if (!chosen) return;
  }
  // Reads the picture again just before handing it back, so the opener gets current data or learns
  // that it is gone.
  chosen = libraryPicture(MainModule().sqldb, chosen->id);
  if (!chosen) {
    ShowMessage("This picture was deleted from the library meanwhile.");
    showChosen();
    showPage();
    return;
  }
  use = how;
  setModalResult(mrOk);
}

void TLibraryForm::deleteClick() {
  if (!chosen || !allowed(Act::openEditor)) return;
  if (!MainModule().signedIn.atLeast(Role::editor)) {
    ShowMessage("Only editors delete pictures from the library.");
    return;
  }
  const std::string file = chosen->file;
  // The file name is captured by value for the audit, because `chosen` is reset inside the
  // callback. Button 0 is "Delete".
  Confirm("Delete " + file + " from the library? Its file is removed later, when nothing uses it.", "Delete",
          "Keep", [this, file](int button) {
            // The dialog can answer after `chosen` has been cleared by another action, so the
            // check is repeated.
            if (button != 0 || !chosen) return;
            // A false result means a story uses the picture, and the library entry stays.
            if (!forgetPicture(MainModule().sqldb, chosen->id)) {
              ShowMessage("A story uses this picture, so it stays in the library.");
              return;
            }
            audit(audit_action::picture, "deleted " + file + " from the library");
            chosen.reset();
            showChosen();
            showPage();
          });
}

// Each session has its own instance of the window.
TLibraryForm* LibraryForm() { return Session::current().formInstance<TLibraryForm>(); }
