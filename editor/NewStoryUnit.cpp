/*
 * Builds and drives the story editor window, which either inserts a new story or updates an
 * existing one, with its section, author, type, place, publish time and pictures. NewStory or
 * EditStory fills the controls and sets storyID and the button caption, and save later reads both
 * to choose between insert and update. A save runs in one transaction. It makes room at the chosen
 * place, writes the story and its section, stores the picture and writes audit entries. An edit
 * locks the stored row and compares its version with openedVersion, and a mismatch sends the user
 * to the conflict window, which can call save again with overwrite set. The revisions and crop
 * windows hand their results back through callbacks into the same fields.
 */
#include "editor/NewStoryUnit.h"

#include <algorithm>
#include <filesystem>

#include "editor/CommandButton.h"
#include "data/Transaction.h"
#include "editor/Audit.h"
#include "editor/ConflictUnit.h"
#include "editor/CropUnit.h"
#include "editor/OpenStories.h"
#include "editor/Revisions.h"
#include "editor/RevisionsUnit.h"
#include "editor/SettingsFields.h"
#include "editor/StoryStates.h"
#include "editor/Roles.h"
#include "editor/StoryPlaces.h"
#include "session/MainModule.h"

using namespace web;
using settings_fields::trimmed;

namespace {

// Sizes the label at 8 pixels per caption character and 15 high, so an empty caption gives width 0
// (lblState gets its width set afterwards).
TWebLabel* label(TControl* parent, const char* name, const char* caption, int left, int top) {
  auto* control = new TWebLabel(parent, name);
  control->setBounds(left, top, 8 * static_cast<int>(std::string(caption).size()), 15);
  control->setCaption(caption);
  return control;
}

// The file name part of a disk path: everything after its last separator.
std::string fileNamePart(const std::string& path) {
  // Any of '/', '\' or ':' counts as a separator: "C:\img\a.jpg" gives "a.jpg", and a path with no
  // separator comes back unchanged.
  std::size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// With no publish time the column is bound as NULL, not as an empty string.
void bindPublishTime(data::Query& query, const std::optional<std::string>& at) {
  if (at) query.setString("publish_at", *at);
  else query.setNull("publish_at");
}

}  // namespace

// Only the first segment is dropped, and a leading '/' is skipped before looking for it.
// "/images/a.jpg" and "images/a.jpg" both give "a.jpg", "/images/sub/a.jpg" gives "sub/a.jpg", and
// "a.jpg" stays as it is.
std::string getFileName(const std::string& f) {
  std::string rest = f;
  std::size_t slash = rest.find('/');
  if (slash == 0) {
    rest.erase(0, 1);
    slash = rest.find('/');
  }
  return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

// The queries use named parameters bound before each run. setSectionQuery with story_id 0 relies
// on last_insert_id(), so it must run on the same connection right after the story insert.
TNewStoryForm::TNewStoryForm()
    : TWebForm("NewStoryForm"),
      newStoryQuery(MainModule().sqldb, "newStoryQuery",
                    {"insert into story (story_id, type_id, storyindex, active, created, updated, author_id,",
                     "contributor_id, title, shorttext, text, tags, frontimg_url, thumbimg_url, storyimg_url,",
                     "origimg_url, updatedby, publish_at)",
                     "values(0, :type, :idx, :active, now(), NULL, :author_id, :contrib_id, ",
                     ":title, :short, :text, :tags, :fronturl, :thumburl, :storyurl, :origurl, :account, :publish_at);"}),
      getStoryQuery(MainModule().sqldb, "getStoryQuery", {"select * from story where story_id=:id;"}),
      saveStoryQuery(MainModule().sqldb, "saveStoryQuery",
                     {"update story set type_id=:type, storyindex=:idx, active=:active, updated = now(), ",
                      "title=:title, shorttext=:short, text=:text, tags=:tags, frontimg_url=:fronturl, ",
                      "thumbimg_url=:thumburl, storyimg_url=:storyurl, origimg_url=:origurl, ",
                      "author_id=:author_id, version=version+1, updatedby=:account, publish_at=:publish_at",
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
  setClientHeight(556);

  Panel1 = new TWebPanel(this, "Panel1");
  Panel1->setAlign(TAlign::alTop);
  Panel1->setHeight(57);
  sbGo = commandButton(Panel1, "sbGo", "Create Story", 753, 8, 120, 43);
  sbGo->OnClick = [this](TControl* sender) { sbGoClick(sender); };
  SpeedButton2 = commandButton(Panel1, "SpeedButton2", "Cancel", 952, 8, 120, 43);
  SpeedButton2->OnClick = [this](TControl* sender) { SpeedButton2Click(sender); };
  btnPreview = commandButton(Panel1, "btnPreview", "Preview Link", 625, 8, 120, 43);
  btnPreview->OnClick = [this](TControl* sender) { btnPreviewClick(sender); };
  lblState = label(Panel1, "lblState", "", 16, 20);
  lblState->setWidth(470);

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
  lblPublishAt = label(Panel2, "lblPublishAt", "Publish at:", 592, 85);
  edPublishAt = new TWebEdit(Panel2, "edPublishAt");
  // No length shown: anything but the sixteen characters of a time is refused on saving.
  edPublishAt->setBounds(668, 81, 150, 23);
  lblPublishAt->setFocusControl(edPublishAt);
  lblIndex = label(Panel2, "lblIndex", "Position:", 672, 28);
  cbIndex = new TWebComboBox(Panel2, "cbIndex");
  cbIndex->setBounds(728, 23, 73, 23);
  Label6 = label(Panel2, "Label6", "Author:", 832, 26);
  ComboBox1 = new TWebComboBox(Panel2, "ComboBox1");
  ComboBox1->setBounds(888, 21, 177, 23);
  // The author list is filled once here, so authorIDs stays aligned item by item with ComboBox1
  // for the life of the window.
  loadAuthors();
  lblSection = label(Panel2, "lblSection", "Section:", 824, 56);
  cbSection = new TWebComboBox(Panel2, "cbSection");
  cbSection->setBounds(888, 52, 177, 23);
  lblSection->setFocusControl(cbSection);
  // Sections are also loaded once, which fixes sectionIDs and firstSection before NewStory uses
  // firstSection.
  loadSections();
  Label1->setFocusControl(edTitle);
  Label2->setFocusControl(meShort);
  Label3->setFocusControl(meText);
  Label4->setFocusControl(edTags);
  lblIndex->setFocusControl(cbIndex);
  Label6->setFocusControl(ComboBox1);

  lblType = label(Panel2, "lblType", "Type:", 592, 56);
  cbType = new TWebComboBox(Panel2, "cbType");
  cbType->setBounds(632, 52, 169, 23);
  lblType->setFocusControl(cbType);
  lblPlaceHint = label(Panel2, "lblPlaceHint", "Taking a place moves the stories from there down one.", 592, 110);
  lblPlaceHint->setWidth(480);
  btnRevisions = commandButton(Panel1, "btnRevisions", "Revisions", 497, 8, 120, 43);
  btnRevisions->OnClick = [this](TControl* sender) { btnRevisionsClick(sender); };

  SpeedButton3 = commandButton(Panel2, "SpeedButton3", "Create Front Image", 592, 130, 114, 43);
  SpeedButton3->OnClick = [this](TControl* sender) { SpeedButton3Click(sender); };
  SpeedButton5 = commandButton(Panel2, "SpeedButton5", "Create Story Image", 712, 130, 114, 43);
  SpeedButton5->OnClick = [this](TControl* sender) { SpeedButton5Click(sender); };
  addPictureControls();
  lblFront = label(Panel2, "lblFront", "Front Image:", 592, 180);
  lblFront->setWidth(480);

  imgFront = new TWebImage(this, "imgFront");
  imgFront->setBounds(592, 276, 480, 270);
  // StoryMarks gets the form only after every control above exists.
  marks = std::make_unique<StoryMarks>(*this);
}

// What is typed is kept in the editor's browser until the story is saved or the window
// closed, so that a lost session loses no text; the key is the story's.
void TNewStoryForm::NewStory(Finished finished) {
  // storyID 0 is what showWritersLimits and save treat as a story not yet stored, so it must be
  // reset before they run.
  storyID = 0;
  setDraft("new", "Restore unsaved text?", "OK", "Cancel");
  setFormCaption("Create New Story");
  sbGo->setCaption("Create Story");
  sbActive->setChecked(true);
  // A new story starts as type 1 at place 1.
  offerTypesAndPlaces(1, 1);
  btnRevisions->setVisible(false);
  restoredVersion_ = 0;
  edPublishAt->setText("");
  showState(0);
  cbSection->setItemIndex(firstSection);
  showWritersLimits();
  ShowModal(std::move(finished));
}

void TNewStoryForm::EditStory(int id, Finished finished) {
  storyID = id;
  restoredVersion_ = 0;
  setDraft("story-" + std::to_string(id), "Restore unsaved text?", "OK", "Cancel");
  // The window says what it does: this one changes a story that is there.
  setFormCaption("Edit Story");
  sbGo->setCaption("Save Story");
  if (getStoryQuery.isOpen()) getStoryQuery.close();
  getStoryQuery.setInteger("id", id);
  getStoryQuery.open();
  // The fields are filled only when the story row exists. frontURL and origURL keep just the file
  // name, and bindStoryValues puts imgFolder back in front of it on saving.
  if (getStoryQuery.recordCount() > 0) {
    edTitle->setText(getStoryQuery.fieldByName("title").asString());
    meShort->setText(getStoryQuery.fieldByName("shorttext").asString());
    meText->setText(getStoryQuery.fieldByName("text").asString());
    edTags->setText(getStoryQuery.fieldByName("tags").asString());
    frontURL = getFileName(getStoryQuery.fieldByName("frontimg_url").asString());
    origURL = getFileName(getStoryQuery.fieldByName("origimg_url").asString());
    loadStoryPicture(getStoryQuery.fieldByName("storyimg_url").asString());
    sbActive->setChecked(getStoryQuery.fieldByName("active").asInteger() == 1);
    // A stored place outside 1 to 999 is offered as 0, for example 0 or 1500 both give 0.
    const long long place = getStoryQuery.fieldByName("storyindex").asInteger();
    offerTypesAndPlaces(getStoryQuery.fieldByName("type_id").asInteger(),
                        place > 0 && place < 1000 ? static_cast<int>(place) : 0);
    authorID = getStoryQuery.fieldByName("author_id").asInteger();
    auto author = std::find(authorIDs.begin(), authorIDs.end(), authorID);
    // An author missing from the list leaves no item chosen (-1), and chosenAuthor then falls back
    // to the stored authorID when an editor saves.
    ComboBox1->setItemIndex(author == authorIDs.end() ? -1 : static_cast<int>(author - authorIDs.begin()));
  }
  const bool found = getStoryQuery.recordCount() > 0;
  const std::optional<StoredState> stored = storyState(MainModule().sqldb, id);
  // A scheduled story waits on an editor's word, as a published one stands on it.
  const bool active = stored && (stored->state == StoryState::published || stored->state == StoryState::scheduled);
  // openedVersion is the baseline that save compares against the locked row to detect a save made
  // by someone else in the meantime.
  openedVersion = getStoryQuery.fieldByName("version").asInteger();
  getStoryQuery.close();
  getSectionQuery.setInteger("id", id);
  getSectionQuery.open();
  // A story with no section row looks for 0. Any ID not in sectionIDs leaves no section chosen,
  // and saveSection then keeps whatever section the story has.
  auto section = std::find(sectionIDs.begin(), sectionIDs.end(),
                           getSectionQuery.hasRow() ? getSectionQuery.fieldByName("section_id").asInteger() : 0);
  cbSection->setItemIndex(section == sectionIDs.end() ? -1 : static_cast<int>(section - sectionIDs.begin()));
  getSectionQuery.close();
  if (found) marks->opened(id);
  // When the role check fails, the window is not shown and no open mark is made.
  if (found && !allowed(Act::writeStory, authorID, active)) return;
  edPublishAt->setText(stored ? stored->publishAt : "");
  showState(id);
  showWritersLimits();
  btnRevisions->setVisible(found);
  const std::string& imgFolder = MainModule().imgFolder;
  lblFront->setCaption("Front image: " + imgFolder + frontURL);
  showFrontImage(MainModule().settings.dataPath + imgFolder + frontURL);
  ShowModal(std::move(finished));
  // Assigning openMark_ lists the story as open for other sessions; replacing or dropping the
  // handle ends that listing.
  if (found) openMark_ = markStoryOpen(id, edTitle->Text(), MainModule().signedIn.displayName, Session::current().id());
}

void TNewStoryForm::SetFrontImg(const std::string& fUrl, const std::string& oUrl) {
  frontURL = fileNamePart(fUrl);
  origURL = fileNamePart(oUrl);
  imgFront->loadFromFile(fUrl);
  lblFront->setCaption("Front image: " + MainModule().imgFolder + frontURL);
}

void TNewStoryForm::sbGoClick(TControl* Sender) {
  // Titles and texts made only of spaces count as empty.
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
  // The role check runs again at save time, since the session's rights may differ from when the
  // window opened.
  if (!allowed(Act::openEditor)) return;
  // Only editors publish: a writer's story is saved as a draft, under the author they write as.
  const bool publishes = sbActive->Checked() && may(who, Act::publishStory);
  // An editor's story that is not published now waits for the time typed, if any.
  std::optional<std::string> publishAt;
  // A publish time is only read for an editor whose story is not published now. If
  // publishTimeTyped refuses the text, nothing is saved.
  if (!publishes && may(who, Act::publishStory) && !publishTimeTyped(publishAt)) return;
  const std::string title = edTitle->Text();
  // The caption set by NewStory or EditStory decides between insert and update.
  if (sbGo->Caption() == "Create Story") {
    // A writer always writes as their own author ID. An editor uses the chosen author, or author 1
    // when none is chosen.
    const std::int64_t author = who.atLeast(Role::editor) ? chosenAuthor(1) : who.authorId;
    if (!allowed(Act::writeStory, author, publishes)) return;
    if (newStoryQuery.isOpen()) newStoryQuery.close();
    bindStoryValues(newStoryQuery);
    newStoryQuery.setInteger("active", publishes ? 1 : 0);
    newStoryQuery.setInteger("author_id", author);
    newStoryQuery.setInteger("contrib_id", 1);
    bindPublishTime(newStoryQuery, publishAt);
    bindAccount(newStoryQuery);
    data::Transaction transaction(MainModule().sqldb);
    // Making room happens before the insert, inside the same transaction. The place is the list
    // index plus one, so item 0 is place 1 and the stories from that place on move down.
    if (publishes) makeRoom(MainModule().sqldb, 0, chosenType(), cbIndex->ItemIndex() + 1);
    newStoryQuery.execSQL();
    // saveSection(0) and the select of last_insert_id() both depend on the story insert being the
    // last insert on this connection.
    saveSection(0);
    marks->saved(0);
    data::Query created(MainModule().sqldb, "createdStoryQuery", {"select last_insert_id() as id;"});
    created.open();
    const long long id = created.fieldByName("id").asInteger();
    // The new ID is needed for the picture and the audit entries, so they can only be written
    // after the insert.
    saveStoryPicture(id);
    audit(audit_action::storyCreated, title, id);
    if (publishes) audit(audit_action::storyPublished, title, id);
    if (publishAt) audit(audit_action::storyScheduled, title + " for " + publishAt->substr(0, 16), id);
    transaction.commit();
  } else {
    data::Transaction transaction(MainModule().sqldb);
    // "for update" locks the story row until commit, so no other save can change the version
    // between this check and the update below.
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
    const std::optional<StoredState> state = storyState(MainModule().sqldb, storyID);
    if (state && state->state == StoryState::trash) {
      ShowMessage("This story is in the trash: restore it from the Trash to change it.");
      return;
    }
    const bool scheduled = state && state->state == StoryState::scheduled;
    // A scheduled story needs the same rights as a published one, even when it is not active.
    if (!allowed(Act::writeStory, author, wasActive || scheduled)) return;
    const long long version = stored.fieldByName("version").asInteger();
    // With overwrite false, a changed version shows the other person's title, short text and text
    // side by side and stops here. The conflict window may call save(true).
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
    // A writer cannot change the author: the stored one is kept.
    saveStoryQuery.setInteger("author_id", who.atLeast(Role::editor) ? chosenAuthor(authorID) : author);
    saveStoryQuery.setInteger("story_id", storyID);
    bindPublishTime(saveStoryQuery, publishAt);
    bindAccount(saveStoryQuery);
    // The version as stored is kept as a revision before the update overwrites it, inside the same
    // transaction.
    keepRevision(MainModule().sqldb, storyID, who.accountId);
    if (publishes) makeRoom(MainModule().sqldb, storyID, chosenType(), cbIndex->ItemIndex() + 1);
    saveStoryQuery.execSQL();
    saveSection(storyID);
    saveStoryPicture(storyID);
    marks->saved(storyID);
    // For example, a forced save of "Budget" over a newer version, after restoring version 3, is
    // logged as "Budget (over a newer version) (version 3 restored)".
    std::string summary = overwrite && version != openedVersion ? title + " (over a newer version)" : title;
    if (restoredVersion_ != 0) summary += " (version " + std::to_string(restoredVersion_) + " restored)";
    audit(audit_action::storySaved, summary, storyID);
    // Publishing and unpublishing are logged only when the active flag actually changes.
    if (publishes && !wasActive) audit(audit_action::storyPublished, title, storyID);
    if (!publishes && wasActive) audit(audit_action::storyUnpublished, title, storyID);
    // A schedule entry is written for a story that was not scheduled, or when the first sixteen
    // characters of the time differ from the stored time.
    if (publishAt && (!scheduled || state->publishAt != publishAt->substr(0, 16)))
      audit(audit_action::storyScheduled, title + " for " + publishAt->substr(0, 16), storyID);
    transaction.commit();
  }
  // mrOk is set only after a commit. Every early return above leaves the window open.
  setModalResult(mrOk);
}

// The revisions window hands back the version to restore: it goes into the editor's fields
// and is saved as any other save is, with its check for a newer version and its role check.
void TNewStoryForm::btnRevisionsClick(TControl* Sender) {
  RevisionsForm()->Show(storyID, [this](TWebForm* sender, int modalResult) {
    // The restored version is saved at once with overwrite false, so a newer version saved by
    // someone else still leads to the conflict question.
    if (modalResult != mrOk) return;
    const StoryVersion& chosen = static_cast<TRevisionsForm*>(sender)->restored;
    edTitle->setText(chosen.title);
    meShort->setText(chosen.shortText);
    meText->setText(chosen.text);
    edTags->setText(chosen.tags);
    frontURL = getFileName(chosen.frontImage);
    thumbURL = getFileName(chosen.thumbImage);
    storyURL = getFileName(chosen.storyImage);
    origURL = getFileName(chosen.originalImage);
    restoredVersion_ = chosen.version;
    save(false);
  });
}

void TNewStoryForm::askAboutConflict(const std::string& who, const std::string& when, const std::string& theirs) {
  ConflictForm()->Ask(who + " saved this story at " + when + ", after you opened it.", theirs,
                      [this](TWebForm*, int modalResult) {
                        // Only OK forces the save; any other answer leaves the editor as it was.
                        if (modalResult == mrOk) save(true);
                      });
}

// Writers neither publish nor choose the author: their stories are drafts of their own.
void TNewStoryForm::showWritersLimits() {
  const SignedIn& who = MainModule().signedIn;
  const bool editor = who.atLeast(Role::editor);
  // Controls are enabled or disabled on every open, because the same form instance serves both
  // roles and both modes.
  sbActive->setEnabled(editor);
  ComboBox1->setEnabled(editor);
  edPublishAt->setEnabled(editor);
  // Preview needs a stored story, so it is hidden for a new one.
  btnPreview->setVisible(editor && storyID != 0);
  if (editor) return;
  // A writer's story is always unpublished, has no publish time, and is preselected to their own
  // author, or to no author when they are not in the list.
  sbActive->setChecked(false);
  edPublishAt->setText("");
  auto own = std::find(authorIDs.begin(), authorIDs.end(), who.authorId);
  ComboBox1->setItemIndex(own == authorIDs.end() ? -1 : static_cast<int>(own - authorIDs.begin()));
}

void TNewStoryForm::bindAccount(data::Query& query) {
  const long long account = MainModule().signedIn.accountId;
  // Account 0 is stored as NULL in updatedby, and the conflict text then names "Somebody else".
  if (account != 0) query.setInteger("account", account);
  else query.setNull("account");
}

void TNewStoryForm::SpeedButton2Click(TControl* Sender) { setModalResult(mrCancel); }

// The crop window hands over the front image it cut and the upload it was cut from.
void TNewStoryForm::SpeedButton3Click(TControl* Sender) {
  CropForm()->ShowModal([this](TWebForm* sender, int modalResult) {
    if (modalResult != mrOk) return;
    auto* crop = static_cast<TCropForm*>(sender);
    // SetFrontImg loads the image from the full path but keeps only the file names.
    SetFrontImg(crop->newFileName, crop->DestName);
  });
}

// A story without a front image, or whose picture file is gone, opens with an empty
// picture; a file that is there but cannot be read is reported.
void TNewStoryForm::showFrontImage(const std::string& path) {
  // The error_code overload makes a missing or unreadable path count as "not a file" instead of
  // throwing.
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
  query.setInteger("type", chosenType());
  // The same index-plus-one place that makeRoom used.
  query.setInteger("idx", cbIndex->ItemIndex() + 1);
  query.setString("title", edTitle->Text());
  query.setString("short", meShort->Text());
  query.setString("text", meText->Text());
  query.setString("tags", edTags->Text());
  // Each address is imgFolder followed by the file name, so an empty file name stores just the
  // folder.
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
  // Items are added in query order, so item i of ComboBox1 is authorIDs[i].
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
    // Titles are compared trimmed and in lower case: " HOME " matches "home".
    std::string lower = trimmed(titles.back());
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first title that is not Home wins. For "Home", "World", "Sport", firstSection is 1.
    if (firstSection < 0 && lower != "home") firstSection = static_cast<int>(titles.size()) - 1;
  }
  sectionsQuery.close();
  // A list holding only Home falls back to item 0. An empty list leaves -1, so a new story gets no
  // section.
  if (firstSection < 0 && !titles.empty()) firstSection = 0;
  cbSection->setItems(titles);
}

// The section chosen in the list, for story `id` (0: the one just inserted); a story whose
// section is not chosen keeps the one it has.
void TNewStoryForm::saveSection(int id) {
  const int index = cbSection->ItemIndex();
  // No item chosen (-1) or an index past sectionIDs skips the update, so the stored section stays.
  if (index < 0 || index >= static_cast<int>(sectionIDs.size())) return;
  setSectionQuery.setInteger("section", sectionIDs[index]);
  setSectionQuery.setInteger("story_id", id);
  setSectionQuery.execSQL();
}

// The author chosen in the list; `none` when no author is chosen.
std::int64_t TNewStoryForm::chosenAuthor(std::int64_t none) const {
  int index = ComboBox1->ItemIndex();
  // Index -1, or any index past the author list, gives `none`.
  return index >= 0 && index < static_cast<int>(authorIDs.size()) ? authorIDs[index] : none;
}

// Each session has its own editor form instance.
TNewStoryForm* NewStoryForm() { return Session::current().formInstance<TNewStoryForm>(); }
