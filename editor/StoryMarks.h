#pragma once
// The story editor's help with formatted text: buttons that write CommonMark's marks into the
// text (around the selection, or at the start of its lines), a preview of the text as readers
// will read it beside it, and the text's format. A story written before formatted text is
// plain; opened here, its text becomes CommonMark that reads the same, and it is saved so.

#include <functional>
#include <string>

#include "data/Query.h"
#include "web/Control.h"
#include "web/MarkControls.h"

class TNewStoryForm;

class StoryMarks {
public:
  // Builds the mark buttons above the text and the preview where the front image is.
  explicit StoryMarks(TNewStoryForm& form);

  // Story `id` was loaded into the window: a plain text is written as CommonMark.
  void opened(int id);
  // What keeps the text from being saved: longer than the text field takes (a browser keeps
  // to it; a forged request brings one character more). Empty: nothing.
  std::string textProblem() const;
  // The story was inserted (`id` 0) or updated, in the save's transaction: its text is
  // CommonMark.
  void saved(int id);

  web::TWebPanel* panMarks;
  web::TWebPanel* barMarks;
  web::TWebMarkButton* btnBold;
  web::TWebMarkButton* btnItalic;
  web::TWebMarkButton* btnLink;
  web::TWebMarkButton* btnSubhead;
  web::TWebMarkButton* btnList;
  web::TWebMarkButton* btnQuote;
  web::TWebSpeedButton* btnTextPreview;
  web::TWebHTMLFrame* frmPreview;

private:
  web::TWebMarkButton* markButton(const char* name, const char* caption, int place, const web::MemoMark& mark);
  void showPreview(bool shown);
  void refresh();
  TNewStoryForm& form_;
  bool previewShown_ = false;
  data::Query formatQuery_;
  data::Query saveFormatQuery_;
};

// How the preview shows a CommonMark text: the server gives the readers' own rendering when it
// starts (the editor stands below the reader's pages and does not reach up to them).
void useStoryPreview(std::function<std::string(const std::string& commonMark)> html);
