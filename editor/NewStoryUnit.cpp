#include "editor/NewStoryUnit.h"

#include <algorithm>
#include <filesystem>

#include "editor/CommandButton.h"
#include "data/Transaction.h"
#include "editor/Audit.h"
#include "editor/ConflictUnit.h"
#include "editor/CropUnit.h"
#include "editor/OpenStories.h"
#include "editor/Roles.h"
#include "session/MainModule.h"

using namespace web;

namespace {

TWebLabel* label(TControl* parent, const char* name, const char* caption, int left, int top) {
  auto* control = new TWebLabel(parent, name);
  control->setBounds(left, top, 8 * static_cast<int>(std::string(caption).size()), 15);
  control->setCaption(caption);
  return control;
}

const std::vector<std::string> positions = {"1", "2", "3", "4", "5"};

// Blanks and control characters at both ends do not count as input.
std::string trimmed(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// The file name part of a disk path: everything after its last separator.
std::string fileNamePart(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string getFileName(const std::string& f) {
  std::string rest = f;
  std::size_t slash = rest.find('/');
  if (slash == 0) {
    rest.erase(0, 1);
    slash = rest.find('/');
  }
  return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

TNewStoryForm::TNewStoryForm()
    : TWebForm("NewStoryForm"),
      newStoryQuery(MainModule().sqldb, "newStoryQuery",
                    {"insert into story (story_id, type_id, storyindex, active, created, updated, author_id,",
                     "contributor_id, title, shorttext, text, tags, frontimg_url, thumbimg_url, storyimg_url,",
                     "origimg_url, updatedby)",
                     "values(0, 1, :idx, :active, now(), NULL, :author_id, :contrib_id, ",
                     ":title, :short, :text, :tags, :fronturl, :thumburl, :storyurl, :origurl, :account);"}),
      getStoryQuery(MainModule().sqldb, "getStoryQuery", {"select * from story where story_id=:id;"}),
      saveStoryQuery(MainModule().sqldb, "saveStoryQuery",
                     {"update story set storyindex=:idx, active=:active, updated = now(), ",
                      "title=:title, shorttext=:short, text=:text, tags=:tags, frontimg_url=:fronturl, ",
                      "thumbimg_url=:thumburl, storyimg_url=:storyurl, origimg_url=:origurl, ",
                      "author_id=:author_id, version=version+1, updatedby=:account",
                      "where story_id=:story_id;"}),
      authorQuery(MainModule().sqldb, "authorQuery",
                  {"select author_id, concat_ws(' ', firstname, lastname) as authorname from author",
                   "order by authorname, author_id;"}),
      sectionsQuery(MainModule().sqldb, "sectionsQuery",
                    {"select menu_id, title from menu where menutype_id=1 order by menuindex, menu_id;"},
                    {"menu_id", "title"}),
      getSectionQuery(MainModule().sqldb, "getSectionQuery", {"select section_id from story where story_id=:id;"},
                      {"section_id"}),
      // The story just inserted on this connection, or the one being edited.
      setSectionQuery(MainModule().sqldb, "setSectionQuery",
                      {"update story set section_id=:section", "where story_id=if(:story_id=0, last_insert_id(), :story_id);"}) {
  setFormCaption("Create New Story");
  setClientWidth(1089);
  setClientHeight(508);

  Panel1 = new TWebPanel(this, "Panel1");
  Panel1->setAlign(TAlign::alTop);
  Panel1->setHeight(57);
  sbGo = commandButton(Panel1, "sbGo", "Create Story", 753, 8, 120, 43);
  sbGo->OnClick = [this](TControl* sender) { sbGoClick(sender); };
  SpeedButton2 = commandButton(Panel1, "SpeedButton2", "Cancel", 952, 8, 120, 43);
  SpeedButton2->OnClick = [this](TControl* sender) { SpeedButton2Click(sender); };

  Panel2 = new TWebPanel(this, "Panel2");
  Panel2->setAlign(TAlign::alClient);

  Label1 = label(Panel2, "Label1", "Title:", 16, 24);
  edTitle = new TWebEdit(Panel2, "edTitle");
  edTitle->setBounds(61, 21, 508, 23);
  Label2 = label(Panel2, "Label2", "Short:", 16, 43);
  meShort = new TWebMemo(Panel2, "meShort");
  meShort->setBounds(61, 49, 508, 89);
  Label3 = label(Panel2, "Label3", "Text:", 16, 178);
  meText = new TWebPausingMemo(Panel2, "meText");
  meText->setBounds(61, 174, 508, 227);
  Label4 = label(Panel2, "Label4", "Tags:", 16, 410);
  edTags = new TWebEdit(Panel2, "edTags");
  edTags->setBounds(61, 407, 508, 23);
  // As long as their columns in table story.
  edTitle->setMaxLength(140);
  meShort->setMaxLength(250);
  edTags->setMaxLength(500);
  // A long feature is some 60,000 characters: room for three of them.
  meText->setMaxLength(200000);

  sbActive = new TWebCheckBox(Panel2, "sbActive");
  sbActive->setBounds(592, 26, 63, 17);
  sbActive->setCaption("Active");
  lblIndex = label(Panel2, "lblIndex", "Position:", 672, 28);
  cbIndex = new TWebComboBox(Panel2, "cbIndex");
  cbIndex->setBounds(728, 23, 73, 23);
  cbIndex->setItems(positions);
  Label6 = label(Panel2, "Label6", "Author:", 832, 26);
  ComboBox1 = new TWebComboBox(Panel2, "ComboBox1");
  ComboBox1->setBounds(888, 21, 177, 23);
  loadAuthors();
  lblSection = label(Panel2, "lblSection", "Section:", 824, 56);
  cbSection = new TWebComboBox(Panel2, "cbSection");
  cbSection->setBounds(888, 52, 177, 23);
  lblSection->setFocusControl(cbSection);
  loadSections();
  Label1->setFocusControl(edTitle);
  Label2->setFocusControl(meShort);
  Label3->setFocusControl(meText);
  Label4->setFocusControl(edTags);
  lblIndex->setFocusControl(cbIndex);
  Label6->setFocusControl(ComboBox1);

  SpeedButton3 = commandButton(Panel2, "SpeedButton3", "Create Front Image", 592, 77, 120, 43);
  SpeedButton3->OnClick = [this](TControl* sender) { SpeedButton3Click(sender); };
  SpeedButton5 = commandButton(Panel2, "SpeedButton5", "Create Story Image", 718, 77, 120, 43);
  SpeedButton5->OnClick = [this](TControl* sender) { SpeedButton3Click(sender); };
  lblFront = label(Panel2, "lblFront", "Front Image:", 592, 140);
  lblFront->setWidth(480);

  imgFront = new TWebImage(this, "imgFront");
  imgFront->setBounds(592, 216, 480, 270);
  marks = std::make_unique<StoryMarks>(*this);
}

// What is typed is kept in the editor's browser until the story is saved or the window
// closed, so that a lost session loses no text; the key is the story's.
void TNewStoryForm::NewStory(Finished finished) {
  setDraft("new", "Restore unsaved text?", "OK", "Cancel");
  setFormCaption("Create New Story");
  sbGo->setCaption("Create Story");
  sbActive->setChecked(true);
  cbIndex->setItemIndex(0);
  cbSection->setItemIndex(firstSection);
  showWritersLimits();
  ShowModal(std::move(finished));
}

void TNewStoryForm::EditStory(int id, Finished finished) {
  storyID = id;
  setDraft("story-" + std::to_string(id), "Restore unsaved text?", "OK", "Cancel");
  // The window says what it does: this one changes a story that is there.
  setFormCaption("Edit Story");
  sbGo->setCaption("Save Story");
  if (getStoryQuery.isOpen()) getStoryQuery.close();
  getStoryQuery.setInteger("id", id);
  getStoryQuery.open();
  if (getStoryQuery.recordCount() > 0) {
    edTitle->setText(getStoryQuery.fieldByName("title").asString());
    meShort->setText(getStoryQuery.fieldByName("shorttext").asString());
    meText->setText(getStoryQuery.fieldByName("text").asString());
    edTags->setText(getStoryQuery.fieldByName("tags").asString());
    frontURL = getFileName(getStoryQuery.fieldByName("frontimg_url").asString());
    origURL = getFileName(getStoryQuery.fieldByName("origimg_url").asString());
    sbActive->setChecked(getStoryQuery.fieldByName("active").asInteger() == 1);
    auto index = getStoryQuery.fieldByName("storyindex").asInteger() - 1;
    cbIndex->setItemIndex(index >= 0 && index < static_cast<long long>(positions.size())
                              ? static_cast<int>(index) : -1);
    authorID = getStoryQuery.fieldByName("author_id").asInteger();
    auto author = std::find(authorIDs.begin(), authorIDs.end(), authorID);
    ComboBox1->setItemIndex(author == authorIDs.end() ? -1 : static_cast<int>(author - authorIDs.begin()));
  }
  const bool found = getStoryQuery.recordCount() > 0;
  const bool active = found && getStoryQuery.fieldByName("active").asInteger() == 1;
  openedVersion = getStoryQuery.fieldByName("version").asInteger();
  getStoryQuery.close();
  getSectionQuery.setInteger("id", id);
  getSectionQuery.open();
  auto section = std::find(sectionIDs.begin(), sectionIDs.end(),
                           getSectionQuery.hasRow() ? getSectionQuery.fieldByName("section_id").asInteger() : 0);
  cbSection->setItemIndex(section == sectionIDs.end() ? -1 : static_cast<int>(section - sectionIDs.begin()));
  getSectionQuery.close();
  if (found) marks->opened(id);
  if (found && !allowed(Act::writeStory, authorID, active)) return;
  showWritersLimits();
  const std::string& imgFolder = MainModule().imgFolder;
  lblFront->setCaption("Front image: " + imgFolder + frontURL);
  showFrontImage(MainModule().settings.dataPath + imgFolder + frontURL);
  ShowModal(std::move(finished));
  if (found) openMark_ = markStoryOpen(id, edTitle->Text(), MainModule().signedIn.displayName, Session::current().id());
}

void TNewStoryForm::SetFrontImg(const std::string& fUrl, const std::string& oUrl) {
  frontURL = fileNamePart(fUrl);
  origURL = fileNamePart(oUrl);
  imgFront->loadFromFile(fUrl);
  lblFront->setCaption("Front image: " + MainModule().imgFolder + frontURL);
}

void TNewStoryForm::sbGoClick(TControl* Sender) {
  if (trimmed(edTitle->Text()).empty()) {
    ShowMessage("Please fill in title.");
    return;
  }
  if (trimmed(meText->Text()).empty()) {
    ShowMessage("Please fill in some text.");
    return;
  }
  if (std::string problem = marks->textProblem(); !problem.empty()) {
    ShowMessage(problem);
    return;
  }
  save(false);
}

void TNewStoryForm::save(bool overwrite) {
  const SignedIn& who = MainModule().signedIn;
  if (!allowed(Act::openEditor)) return;
  // Only editors publish: a writer's story is saved as a draft, under the author they write as.
  const bool publishes = sbActive->Checked() && may(who, Act::publishStory);
  const std::string title = edTitle->Text();
  if (sbGo->Caption() == "Create Story") {
    const std::int64_t author = who.atLeast(Role::editor) ? chosenAuthor(1) : who.authorId;
    if (!allowed(Act::writeStory, author, publishes)) return;
    if (newStoryQuery.isOpen()) newStoryQuery.close();
    bindStoryValues(newStoryQuery);
    newStoryQuery.setInteger("active", publishes ? 1 : 0);
    newStoryQuery.setInteger("author_id", author);
    newStoryQuery.setInteger("contrib_id", 1);
    bindAccount(newStoryQuery);
    data::Transaction transaction(MainModule().sqldb);
    newStoryQuery.execSQL();
    saveSection(0);
    marks->saved(0);
    data::Query created(MainModule().sqldb, "createdStoryQuery", {"select last_insert_id() as id;"});
    created.open();
    const long long id = created.fieldByName("id").asInteger();
    audit(audit_action::storyCreated, title, id);
    if (publishes) audit(audit_action::storyPublished, title, id);
    transaction.commit();
  } else {
    data::Transaction transaction(MainModule().sqldb);
    data::Query stored(MainModule().sqldb, "storedStoryQuery",
                       {"select s.author_id, s.active, s.version, s.updated, s.title, s.shorttext, s.text,",
                        "coalesce(a.displayname, '') as savedby",
                        "from story s left join account a on a.account_id=s.updatedby",
                        "where s.story_id=:id for update;"});
    stored.setInteger("id", storyID);
    stored.open();
    if (!stored.hasRow()) {
      ShowMessage("This story was deleted meanwhile; Cancel closes the window, and New Story keeps your text as a new story.");
      return;
    }
    const std::int64_t author = stored.fieldByName("author_id").asInteger();
    const bool wasActive = stored.fieldByName("active").asInteger() == 1;
    if (!allowed(Act::writeStory, author, wasActive)) return;
    const long long version = stored.fieldByName("version").asInteger();
    if (version != openedVersion && !overwrite) {
      const std::string theirs = stored.fieldByName("title").asString() + "\n\n" +
                                 stored.fieldByName("shorttext").asString() + "\n\n" +
                                 stored.fieldByName("text").asString();
      std::string savedBy = stored.fieldByName("savedby").asString();
      askAboutConflict(savedBy.empty() ? "Somebody else" : savedBy, stored.fieldByName("updated").asString(), theirs);
      return;
    }
    if (saveStoryQuery.isOpen()) saveStoryQuery.close();
    bindStoryValues(saveStoryQuery);
    saveStoryQuery.setInteger("active", publishes ? 1 : 0);
    saveStoryQuery.setInteger("author_id", who.atLeast(Role::editor) ? chosenAuthor(authorID) : author);
    saveStoryQuery.setInteger("story_id", storyID);
    bindAccount(saveStoryQuery);
    saveStoryQuery.execSQL();
    saveSection(storyID);
    marks->saved(storyID);
    audit(audit_action::storySaved, overwrite && version != openedVersion ? title + " (over a newer version)" : title,
          storyID);
    if (publishes && !wasActive) audit(audit_action::storyPublished, title, storyID);
    transaction.commit();
  }
  setModalResult(mrOk);
}

void TNewStoryForm::askAboutConflict(const std::string& who, const std::string& when, const std::string& theirs) {
  ConflictForm()->Ask(who + " saved this story at " + when + ", after you opened it.", theirs,
                      [this](TWebForm*, int modalResult) {
                        if (modalResult == mrOk) save(true);
                      });
}

// Writers neither publish nor choose the author: their stories are drafts of their own.
void TNewStoryForm::showWritersLimits() {
  const SignedIn& who = MainModule().signedIn;
  const bool editor = who.atLeast(Role::editor);
  sbActive->setEnabled(editor);
  ComboBox1->setEnabled(editor);
  if (editor) return;
  sbActive->setChecked(false);
  auto own = std::find(authorIDs.begin(), authorIDs.end(), who.authorId);
  ComboBox1->setItemIndex(own == authorIDs.end() ? -1 : static_cast<int>(own - authorIDs.begin()));
}

void TNewStoryForm::bindAccount(data::Query& query) {
  const long long account = MainModule().signedIn.accountId;
  if (account != 0) query.setInteger("account", account);
  else query.setNull("account");
}

void TNewStoryForm::SpeedButton2Click(TControl* Sender) { setModalResult(mrCancel); }

// The crop window hands over the front image it cut and the upload it was cut from.
void TNewStoryForm::SpeedButton3Click(TControl* Sender) {
  CropForm()->ShowModal([this](TWebForm* sender, int modalResult) {
    if (modalResult != mrOk) return;
    auto* crop = static_cast<TCropForm*>(sender);
    SetFrontImg(crop->newFileName, crop->DestName);
  });
}

// A story without a front image, or whose picture file is gone, opens with an empty
// picture; a file that is there but cannot be read is reported.
void TNewStoryForm::showFrontImage(const std::string& path) {
  std::error_code error;
  if (frontURL.empty() || !std::filesystem::is_regular_file(path, error)) {
    imgFront->clear();
    return;
  }
  imgFront->loadFromFile(path);
}

// The values the insert and the update share.
void TNewStoryForm::bindStoryValues(data::Query& query) {
  const std::string& imgFolder = MainModule().imgFolder;
  query.setInteger("idx", cbIndex->ItemIndex() + 1);
  query.setString("title", edTitle->Text());
  query.setString("short", meShort->Text());
  query.setString("text", meText->Text());
  query.setString("tags", edTags->Text());
  query.setString("fronturl", imgFolder + frontURL);
  query.setString("thumburl", imgFolder + thumbURL);
  query.setString("storyurl", imgFolder + storyURL);
  query.setString("origurl", imgFolder + origURL);
}

// The Author list offers the authors by name.
void TNewStoryForm::loadAuthors() {
  std::vector<std::string> names;
  authorIDs.clear();
  if (authorQuery.isOpen()) authorQuery.close();
  authorQuery.open();
  for (authorQuery.first(); !authorQuery.eof(); authorQuery.next()) {
    authorIDs.push_back(authorQuery.fieldByName("author_id").asInteger());
    names.push_back(authorQuery.fieldByName("authorname").asString());
  }
  authorQuery.close();
  ComboBox1->setItems(names);
}

// The Section list offers the front page's menu entries in their order.
void TNewStoryForm::loadSections() {
  std::vector<std::string> titles;
  sectionIDs.clear();
  firstSection = -1;
  if (sectionsQuery.isOpen()) sectionsQuery.close();
  sectionsQuery.open();
  for (sectionsQuery.first(); !sectionsQuery.eof(); sectionsQuery.next()) {
    sectionIDs.push_back(sectionsQuery.fieldByName("menu_id").asInteger());
    titles.push_back(sectionsQuery.fieldByName("title").asString());
    std::string lower = trimmed(titles.back());
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (firstSection < 0 && lower != "home") firstSection = static_cast<int>(titles.size()) - 1;
  }
  sectionsQuery.close();
  if (firstSection < 0 && !titles.empty()) firstSection = 0;
  cbSection->setItems(titles);
}

// The section chosen in the list, for story `id` (0: the one just inserted); a story whose
// section is not chosen keeps the one it has.
void TNewStoryForm::saveSection(int id) {
  const int index = cbSection->ItemIndex();
  if (index < 0 || index >= static_cast<int>(sectionIDs.size())) return;
  setSectionQuery.setInteger("section", sectionIDs[index]);
  setSectionQuery.setInteger("story_id", id);
  setSectionQuery.execSQL();
}

// The author chosen in the list; `none` when no author is chosen.
std::int64_t TNewStoryForm::chosenAuthor(std::int64_t none) const {
  int index = ComboBox1->ItemIndex();
  return index >= 0 && index < static_cast<int>(authorIDs.size()) ? authorIDs[index] : none;
}

TNewStoryForm* NewStoryForm() { return Session::current().formInstance<TNewStoryForm>(); }
