/*
 * Builds a dialog that hands out a preview link for one story: an explanation, the link in an edit
 * box for copying, and an anchor that opens it in a new tab. Each ShowPreview call makes a new
 * link with a fresh expiry time and then shows the form modally. PreviewForm returns the session's
 * instance of the form.
 */
#include "editor/PreviewUnit.h"

#include <ctime>

#include "data/PreviewLinks.h"
#include "editor/CommandButton.h"
#include "session/MainModule.h"
#include "web/Html.h"

using namespace web;

TPreviewForm::TPreviewForm() : TWebForm("PreviewForm") {
  setFormCaption("Preview");
  setClientWidth(620);
  setClientHeight(190);
  lblWhat = new TWebLabel(this, "lblWhat");
  lblWhat->setBounds(16, 8, 588, 18);
  lblWho = new TWebLabel(this, "lblWho");
  lblWho->setBounds(16, 28, 588, 18);
  edLink = new TWebEdit(this, "edLink");
  edLink->setBounds(16, 52, 588, 25);
  frOpen = new TWebHTMLFrame(this, "frOpen");
  frOpen->setBounds(16, 86, 360, 30);
  btnClose = commandButton(this, "btnClose", "Close", 484, 130, 120, 43);
  btnClose->OnClick = [this](TControl* sender) { btnCloseClick(sender); };
}

void TPreviewForm::ShowPreview(int id, const std::string& title) {
  const int hours = MainModule().settings.previewHours;
  // The expiry is the current time in seconds plus the allowed hours, widened to 64 bits before
  // multiplying; for example, 48 hours gives now + 172800.
  const std::int64_t expires = static_cast<std::int64_t>(std::time(nullptr)) + std::int64_t{hours} * 3600;
  std::string base = MainModule().baseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string link = base + "/story/" + std::to_string(id) + "?" + data::kPreviewParameter + "=" +
                           data::previewToken(MainModule().sqldb, id, expires);
  lblWhat->setCaption("\u201c" + title + "\u201d as readers will see it, marked as a preview.");
  lblWho->setCaption("Anyone with this link can read it for the next " + std::to_string(hours) +
                     " hours, unless it goes to the trash.");
  edLink->setText(link);
  // The link is HTML-escaped because it sits inside an attribute; noopener and noreferrer keep the
  // new tab from reaching this page or receiving it as referrer.
  frOpen->setHTML("<a href=\"" + htmlEscape(link) + "\" target=\"_blank\" rel=\"noopener noreferrer\">Open the preview</a>");
  ShowModal();
}

void TPreviewForm::btnCloseClick(TControl* Sender) { setModalResult(mrOk); }

TPreviewForm* PreviewForm() { return Session::current().formInstance<TPreviewForm>(); }
