/*
 * Builds the story editor's mark buttons and text preview on the new-story form, and keeps the
 * story's stored text format in step with its text. The constructor lays out a strip of six mark
 * buttons, each bound to the text memo, plus a Preview button that toggles a frame; while the
 * frame shows, each pause in typing re-renders the text. opened turns a plain story's text into
 * CommonMark after it loads, and saved marks the row as commonmark within the save. The renderer
 * given to useStoryPreview is shared by every instance; while none is given, refresh uses
 * markdownHtml.
 */
#include "editor/StoryMarks.h"

#include "editor/CommandButton.h"
#include "editor/NewStoryUnit.h"
#include "session/MainModule.h"
#include "web/Markdown.h"

using namespace web;

namespace {

// A function-local static is created on its first call, so useStoryPreview can run at any time
// before the first refresh; until then it stays empty and refresh falls back.
std::function<std::string(const std::string&)>& previewRenderer() {
  static std::function<std::string(const std::string&)> render;
  return render;
}

// The preview follows the typing once the writer pauses this long.
constexpr int kPreviewPauseMs = 600;
// Each button's left edge is place times 85: the Subhead button at place 3 starts at 255.
constexpr int kButtonWidth = 80, kButtonGap = 5;

}  // namespace

void useStoryPreview(std::function<std::string(const std::string& commonMark)> html) {
  previewRenderer() = std::move(html);
}

StoryMarks::StoryMarks(TNewStoryForm& form)
    : form_(form),
      formatQuery_(MainModule().sqldb, "storyFormatQuery", {"select textformat from story where story_id=:id;"},
                   {"textformat"}),
      // The story just inserted on this connection, or the one being edited.
      saveFormatQuery_(MainModule().sqldb, "saveStoryFormatQuery",
                       {"update story set textformat='commonmark'",
                        "where story_id=if(:story_id=0, last_insert_id(), :story_id);"}) {
  // The buttons in a strip of their own, which a phone's one column keeps side by side.
  panMarks = new TWebPanel(form.Panel2, "panMarks");
  panMarks->setBounds(61, 142, 508, 28);
  barMarks = new TWebPanel(panMarks, "barMarks");
  barMarks->setAlign(TAlign::alTop);
  barMarks->setHeight(28);
  btnBold = markButton("btnBold", "Bold", 0, {"**", "**", "bold text"});
  btnItalic = markButton("btnItalic", "Italic", 1, {"*", "*", "italic text"});
  btnLink = markButton("btnLink", "Link", 2, {"[", "](https://)", "link text", false, {2, 10}});
  btnSubhead = markButton("btnSubhead", "Subhead", 3, {"## ", "", "Subhead", true});
  btnList = markButton("btnList", "List", 4, {"- ", "", "item", true});
  btnQuote = markButton("btnQuote", "Quote", 5, {"> ", "", "quotation", true});

  btnTextPreview = commandButton(form.Panel2, "btnTextPreview", "Preview", 952, 130, 114, 43);
  btnTextPreview->OnClick = [this](TControl*) { showPreview(!previewShown_); };
  frmPreview = new TWebHTMLFrame(form.Panel2, "frmPreview");
  frmPreview->setBounds(592, 180, 480, 300);
  frmPreview->setBorderStyle(TBorderStyle::ubsSingle);
  frmPreview->setVisible(false);
  // showPreview sets the memo's pause delay to kPreviewPauseMs only while the preview shows, and
  // this check skips the render while it is hidden.
  form.meText->OnPause = [this](TControl*) {
    if (previewShown_) refresh();
  };
}

TWebMarkButton* StoryMarks::markButton(const char* name, const char* caption, int place, const MemoMark& mark) {
  auto* button = new TWebMarkButton(barMarks, name);
  button->setBounds(place * (kButtonWidth + kButtonGap), 0, kButtonWidth, 28);
  button->setCaption(caption);
  button->setColor(clWindow);
  button->setMark(*form_.meText, mark);
  return button;
}

// The preview takes the front image's place while it is shown.
void StoryMarks::showPreview(bool shown) {
  previewShown_ = shown;
  // The frame is filled before it is made visible, so it never shows html from an earlier text.
  if (shown) refresh();
  frmPreview->setVisible(shown);
  form_.lblFront->setVisible(!shown);
  form_.imgFront->setVisible(!shown);
  form_.lblStoryPicture->setVisible(!shown);
  btnTextPreview->setCaption(shown ? "Hide Preview" : "Preview");
  form_.meText->setPauseDelay(shown ? kPreviewPauseMs : 0);
}

// Each new preview opens where the writer left the last one: the frame's element stays while
// its content is replaced, and keeps the scroll position.
const char* const kKeepScrollScript =
    "<script>(function(){var p=document.currentScript.previousElementSibling,f=p&&p.parentElement;"
    "if(!f)return;p.scrollTop=Number(f.dataset.previewTop)||0;"
    "p.addEventListener('scroll',function(){f.dataset.previewTop=String(p.scrollTop);});})();</script>";

void StoryMarks::refresh() {
  const std::string text = form_.meText->Text();
  const std::string html = previewRenderer() ? previewRenderer()(text) : markdownHtml(text, MarkdownRules());
  // Appended last, the script's previous sibling is the last element of the rendered html; for an
  // empty text there is none, and the script returns at once.
  frmPreview->setHTML(html + kKeepScrollScript);
}

void StoryMarks::opened(int id) {
  formatQuery_.setInteger("id", id);
  formatQuery_.open();
  // Only a row whose format is not commonmark counts as plain; a missing row leaves the text as it
  // is.
  const bool plain = formatQuery_.hasRow() && formatQuery_.fieldByName("textformat").asString() != "commonmark";
  formatQuery_.close();
  // The text is converted on every open of a plain story, and saved then stores it as commonmark,
  // so this runs once per story.
  if (plain) form_.meText->setText(markdownOfPlainText(form_.meText->Text()));
}

std::string StoryMarks::textProblem() const {
  const std::string text = form_.meText->Text();
  const std::size_t most = static_cast<std::size_t>(form_.meText->MaxLength());
  std::size_t characters = 0;
  // Counts UTF-8 characters by skipping continuation bytes (top bits 10): "né" is 3 bytes and 2
  // characters, matching a browser's count against MaxLength.
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // A MaxLength of 0 sets no limit.
  if (most == 0 || characters <= most) return "";
  return "The text is longer than " + std::to_string(most) + " characters; please shorten it.";
}

// With id 0 the query takes last_insert_id(), so it must run on the same connection right after
// the story's insert, before any other insert.
void StoryMarks::saved(int id) {
  saveFormatQuery_.setInteger("story_id", id);
  saveFormatQuery_.execSQL();
}
