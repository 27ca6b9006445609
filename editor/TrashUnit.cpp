/*
 * Shows the stories in the trash in a modal grid and lets the signed-in user restore one or delete
 * it for good. trashQuery feeds the grid through model, and reload runs it again after each action
 * so the grid follows the database. Each action works on the grid's current row and must pass the
 * openEditor right and then mayTouch, which reads the story afresh; only a restore or purge that
 * reports success is written to the audit log.
 */
#include "editor/TrashUnit.h"

#include "editor/Audit.h"
#include "editor/CommandButton.h"
#include "editor/Roles.h"
#include "editor/StoryStates.h"
#include "session/MainModule.h"

using namespace web;

// Lists at most 1000 trashed stories, most recently deleted first and, at equal times, the higher
// id first; the left joins keep a story whose author or deleting account is gone, with an empty
// "Deleted by" where the account is missing.
TTrashForm::TTrashForm()
    : TWebForm("TrashForm"),
      trashQuery(MainModule().sqldb, "trashListQuery",
                 {"select s.story_id, s.title, concat_ws(' ', a.firstname, a.lastname) as authorname,",
                  "s.trashed_at, coalesce(acc.displayname, '') as trashedby",
                  "from story s left join author a on a.author_id=s.author_id",
                  "left join account acc on acc.account_id=s.trashed_by",
                  "where s.trashed_at is not null order by s.trashed_at desc, s.story_id desc limit 1000;"},
                 {"story_id", "title", "authorname", "trashed_at", "trashedby"}),
      model(trashQuery) {
  setFormCaption("Trash");
  setClientWidth(860);
  setClientHeight(480);
  panButtons = new TWebPanel(this, "panButtons");
  panButtons->setAlign(TAlign::alTop);
  panButtons->setHeight(78);
  btnRestore = commandButton(panButtons, "btnRestore", "Restore", 10, 4, 120, 43);
  btnRestore->OnClick = [this](TControl* sender) { btnRestoreClick(sender); };
  btnPurge = commandButton(panButtons, "btnPurge", "Delete for Good", 136, 4, 140, 43);
  btnPurge->OnClick = [this](TControl* sender) { btnPurgeClick(sender); };
  btnClose = commandButton(panButtons, "btnClose", "Close", 730, 4, 120, 43);
  btnClose->OnClick = [this](TControl* sender) { btnCloseClick(sender); };
  lblAbout = new TWebLabel(panButtons, "lblAbout");
  lblAbout->setBounds(10, 54, 840, 18);
  grid = new TWebDBGrid(this, "grid");
  grid->setAlign(TAlign::alClient);
  grid->DataSource = &model;
  grid->Columns = {{"title", "Title", 330, TAlignment::taLeftJustify},
                   {"authorname", "Author", 140, TAlignment::taLeftJustify},
                   {"trashedby", "Deleted by", 150, TAlignment::taLeftJustify},
                   {"trashed_at", "Deleted", 200, TAlignment::taLeftJustify}};
}

void TTrashForm::ShowTrash(std::function<void(TWebForm*, int)> closed) {
  // Built at every show from settings.trashDays, so the label follows the current setting.
  lblAbout->setCaption("Deleted stories are off the site. Restore brings one back as a draft; after " +
                       std::to_string(MainModule().settings.trashDays) + " days in the trash a story is deleted for good.");
  // Re-read before the window opens, so stories deleted since the last show are listed.
  reload();
  ShowModal(std::move(closed));
}

void TTrashForm::reload() {
  // Closing first makes open run the query again instead of keeping the earlier rows.
  if (trashQuery.isOpen()) trashQuery.close();
  trashQuery.open();
}

bool TTrashForm::mayTouch(long long id) {
  // Reads the story by id rather than from the grid row, so rights are judged on what is stored
  // now.
  data::Query stored(MainModule().sqldb, "trashedStoryQuery",
                     {"select author_id, coalesce(trashed_by, 0) as trashed_by from story where story_id=:id;"},
                     {"author_id", "trashed_by"});
  stored.setInteger("id", id);
  stored.open();
  // A story somebody else deleted counts as one the writer may not touch, as a published one.
  const bool othersDeed = stored.fieldByName("trashed_by").asInteger() != MainModule().signedIn.accountId;
  return allowed(Act::deleteStory, stored.fieldByName("author_id").asInteger(), othersDeed);
}

void TTrashForm::btnRestoreClick(TControl* Sender) {
  if (!trashQuery.hasRow() || !allowed(Act::openEditor)) return;
  const long long id = trashQuery.fieldByName("story_id").asInteger();
  const std::string title = trashQuery.fieldByName("title").asString();
  if (!mayTouch(id)) return;
  // The grid is reloaded whether or not the restore succeeded.
  if (restoreFromTrash(MainModule().sqldb, id)) audit(audit_action::storyRestored, title, id);
  reload();
}

// Asks first, naming the story; only "Delete for Good" deletes, and the story asked about.
void TTrashForm::btnPurgeClick(TControl* Sender) {
  if (!trashQuery.hasRow() || !allowed(Act::openEditor)) return;
  const long long id = trashQuery.fieldByName("story_id").asInteger();
  const std::string title = trashQuery.fieldByName("title").asString();
  if (!mayTouch(id)) return;
  // The callback captures id and title by value, so it acts on the story named in the question
  // even if the grid's row changes while the dialog is open.
  Confirm("Delete \u201c" + title + "\u201d for good? It cannot be restored.", "Delete for Good", "Cancel",
          [this, id, title](int button) {
            // Button 0 is the first one, "Delete for Good"; rights are checked again because the
            // story or the rights may have changed while the question was open.
            if (button != 0 || !mayTouch(id)) return;
            if (deleteForGood(MainModule().sqldb, id)) audit(audit_action::storyPurged, title, id);
            reload();
          });
}

// Ends the modal show with mrOk, which closes the window.
void TTrashForm::btnCloseClick(TControl* Sender) { setModalResult(mrOk); }

TTrashForm* TrashForm() { return Session::current().formInstance<TTrashForm>(); }
