// A story's four states (draft, scheduled, published, trash) and the moves between them: in
// the story editor, the story list and the trash, by the server itself at a set time, and as
// readers and preview links see them.

#include <latch>
#include <regex>
#include <thread>

#include "data/PreviewLinks.h"
#include "data/SiteSecret.h"
#include "editor/EditUnit.h"
#include "editor/NewStoryUnit.h"
#include "editor/PreviewUnit.h"
#include "editor/StoryStates.h"
#include "editor/TrashUnit.h"
#include "reader/Listings.h"
#include "reader/Reader.h"
#include "reader/Reads.h"
#include "reader/Stories.h"
#include "session/MainModule.h"
#include "tests/site/NewsroomFixture.h"

namespace {

// Rows of each state, as SQL for `update story set ...`.
constexpr const char* kDraft = "active=0, publish_at=null, trashed_at=null";
constexpr const char* kDue = "active=0, publish_at=now() - interval 1 minute, trashed_at=null";
constexpr const char* kAhead = "active=0, publish_at=now() + interval 1 day, trashed_at=null";
constexpr const char* kPublished = "active=1, publish_at=null, trashed_at=null";
constexpr const char* kTrash = "active=0, trashed_at=now()";

}  // namespace

class StoryStates : public Newsroom {
protected:
  // A featured story in section Technology tagged "zephyr", in the state `set` gives.
  long long addStory(const std::string& title, const std::string& set) {
    db.exec("insert into story (story_id, type_id, storyindex, active, created, author_id, contributor_id, title, "
            "shorttext, text, tags, section_id) values (0, 1, 1, 0, now() - interval 1 hour, 1, 1, '" + title +
            "', 'Zephyr short', 'Zephyr text of " + title + "', 'zephyr', "
            "(select menu_id from menu where title='Technology'))");
    const long long id = std::stoll(db.scalar("select max(story_id) from story").value());
    db.exec("update story set " + set + " where story_id=" + std::to_string(id));
    return id;
  }
  std::optional<StoryState> state(long long id) {
    data::Connection c(db.settings());
    std::optional<StoredState> s = storyState(c, id);
    return s ? std::optional(s->state) : std::nullopt;
  }
  web::SitePage page(const std::string& target) {
    auto p = reader::readerPage(target, [&] { return std::make_unique<data::Connection>(db.settings()); });
    EXPECT_TRUE(p) << target;
    return p ? *p : web::SitePage{};
  }
  static std::string text(const web::SitePage& p) { return p.body + p.slots.head + p.slots.body; }
  // The story editor opened on story `id` by the signed-in session.
  Json editStory(long long id) {
    selectStory(id);
    return click("EditForm.SpeedButton3");
  }
  std::string stateRow(long long id) {
    return db.scalar("select concat_ws('|', active, coalesce(date_format(publish_at, '%Y-%m-%d %H:%i'), '-'), "
                     "trashed_at is not null) from story where story_id=" + std::to_string(id)).value_or("gone");
  }
  // A time `days` from now as the editor types it, by the database's clock.
  std::string typedTime(int days) {
    return db.scalar("select date_format(now() + interval " + std::to_string(days) + " day, '%Y-%m-%d %H:%i')").value();
  }
};

TEST(PublishTime, OnlyARealMinuteIsTaken) {
  struct Case {
    const char* typed;
    std::optional<std::string> stored;
  } cases[] = {
      {"2027-01-31 06:00", "2027-01-31 06:00:00"}, {"2028-02-29 23:59", "2028-02-29 23:59:00"},
      {"2027-02-29 10:00", {}},                    {"2027-04-31 10:00", {}},
      {"2027-13-01 10:00", {}},                    {"2027-01-01 24:00", {}},
      {"2027-01-01 10:60", {}},                    {"2027-01-01T10:00", {}},
      {"2027-1-1 10:00", {}},                      {"2027-01-01 10:00:00", {}},
      {"tomorrow", {}},                            {"", {}},
      {"1999-12-31 23:59", {}},                    {"2027-01-01 10:0x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(publishTimeOf(c.typed), c.stored) << c.typed;
}

// Each move from each state: where it leads, or that it does not apply there.
TEST_F(StoryStates, EachMoveLeadsFromEachStateToItsState) {
  using Move = std::function<bool(data::Connection&, long long)>;
  const Move trash = [](data::Connection& c, long long id) { return moveToTrash(c, id, 0); };
  const Move restore = [](data::Connection& c, long long id) { return restoreFromTrash(c, id); };
  const Move purge = [](data::Connection& c, long long id) { return deleteForGood(c, id); };
  const Move due = [](data::Connection& c, long long) { return publishDueStories(c) > 0; };
  const Move emptied = [](data::Connection& c, long long) { return emptyTrash(c, 30) > 0; };
  struct Case {
    const char* what;
    const char* from;
    Move move;
    bool moves;
    std::optional<StoryState> to;  // nothing: gone
  } cases[] = {
      {"draft to the trash", kDraft, trash, true, StoryState::trash},
      {"scheduled to the trash", kAhead, trash, true, StoryState::trash},
      {"published to the trash", kPublished, trash, true, StoryState::trash},
      {"the trash to the trash", kTrash, trash, false, StoryState::trash},
      {"restored from the trash: a draft", kTrash, restore, true, StoryState::draft},
      {"restored, once scheduled: a draft", "active=0, publish_at=now() + interval 1 day, trashed_at=now()", restore,
       true, StoryState::draft},
      {"a draft is not restored", kDraft, restore, false, StoryState::draft},
      {"a published story is not restored", kPublished, restore, false, StoryState::published},
      {"deleted for good from the trash", kTrash, purge, true, std::nullopt},
      {"a draft is not deleted for good", kDraft, purge, false, StoryState::draft},
      {"a published story is not deleted for good", kPublished, purge, false, StoryState::published},
      {"scheduled, its time come: published", kDue, due, true, StoryState::published},
      {"scheduled, its time ahead: waits", kAhead, due, false, StoryState::scheduled},
      {"in the trash, its time come: stays", "active=0, publish_at=now() - interval 1 minute, trashed_at=now()", due,
       false, StoryState::trash},
      {"a draft is not published by the time", kDraft, due, false, StoryState::draft},
      {"in the trash 31 days: emptied", "active=0, trashed_at=now() - interval 31 day", emptied, true, std::nullopt},
      {"in the trash 29 days: kept", "active=0, trashed_at=now() - interval 29 day", emptied, false,
       StoryState::trash},
      {"a draft of 31 days is not emptied", "active=0, created=now() - interval 31 day", emptied, false,
       StoryState::draft},
  };
  data::Connection c(db.settings());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    db.exec("delete from story");
    const long long id = addStory(k.what, k.from);
    db.exec("insert into story_revision (story_id, version, replaced, title) values (" + std::to_string(id) +
            ", 1, now(), 'earlier')");
    EXPECT_EQ(k.move(c, id), k.moves);
    EXPECT_EQ(state(id), k.to);
    if (!k.to) {
      EXPECT_EQ(db.scalar("select count(*) from story_revision where story_id=" + std::to_string(id)), "0");
    }
    // A story in the trash is never active, whatever brought it there.
    EXPECT_EQ(db.scalar("select count(*) from story where trashed_at is not null and active=1"), "0");
  }
}

// The story editor's moves: Active publishes, a time typed schedules, neither makes a draft.
TEST_F(StoryStates, TheStoryEditorMovesAStoryBetweenDraftScheduledAndPublished) {
  ASSERT_TRUE(opensForm(signIn("edd"), "EditForm"));
  const std::string ahead = typedTime(2);
  struct Case {
    const char* what;
    const char* from;
    bool active;
    std::string typed;
    std::string row;      // active|publish time|in the trash, after the save
    std::string message;  // a refusal; empty: saved
    const char* audit;    // the state's audit line, if any
  } cases[] = {
      {"draft published", kDraft, true, "", "1|-|0", "", "story published"},
      {"published taken off", kPublished, false, "", "0|-|0", "", "story unpublished"},
      {"draft scheduled", kDraft, false, ahead, "0|" + ahead + "|0", "", "story scheduled"},
      {"scheduled published now", kAhead, true, ahead, "1|-|0", "", "story published"},
      {"scheduled back to a draft", kAhead, false, "", "0|-|0", "", nullptr},
      {"a time past", kDraft, false, typedTime(-1), "0|-|0",
       "That publish time has passed. Tick Active to publish now, or give a later time.", nullptr},
      {"no such day", kDraft, false, "2031-02-30 10:00", "0|-|0",
       "Please give the publish time as YYYY-MM-DD HH:MM, for example 2027-01-31 06:00.", nullptr},
      {"words", kDraft, false, "next Monday", "0|-|0",
       "Please give the publish time as YYYY-MM-DD HH:MM, for example 2027-01-31 06:00.", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long long id = addStory(c.what, c.from);
    click("EditForm.btnSearch");
    ASSERT_TRUE(opensForm(editStory(id), "NewStoryForm"));
    db.exec("delete from audit");
    Json saved = click("NewStoryForm.sbGo", {value("NewStoryForm.sbActive", c.active),
                                             value("NewStoryForm.edPublishAt", c.typed)});
    EXPECT_EQ(stateRow(id), c.row);
    if (c.message.empty()) {
      EXPECT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
    } else {
      EXPECT_EQ(messages(saved), std::vector<std::string>{c.message});
      click("NewStoryForm.SpeedButton2");
    }
    EXPECT_EQ(db.scalar("select count(*) from audit where action not in ('story saved') and account_id=" +
                        std::to_string(eddId)),
              c.audit ? "1" : "0");
    if (c.audit) {
      EXPECT_EQ(db.scalar("select max(action) from audit where action<>'story saved'"), c.audit);
    }
  }
  // The editor says what state the story is in.
  const long long waiting = addStory("Waiting", kAhead);
  click("EditForm.btnSearch");
  editStory(waiting);
  inSession([&] {
    EXPECT_EQ(NewStoryForm()->lblState->Caption().rfind("State: Scheduled, to be published at ", 0), 0u)
        << NewStoryForm()->lblState->Caption();
    EXPECT_EQ(NewStoryForm()->edPublishAt->Text().size(), 16u);
  });
}

// Writers' stories wait for an editor: whatever their browser sends, a writer's save makes a
// draft, and a story an editor scheduled is the editors' as a published one is.
TEST_F(StoryStates, AWritersSaveNeverPublishesNorSchedules) {
  ASSERT_TRUE(opensForm(signIn("wren"), "EditForm"));
  ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
  inSession([] { EXPECT_FALSE(NewStoryForm()->edPublishAt->Enabled()); });
  Json saved = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Wren's scoop"),
                                           value("NewStoryForm.meText", "Text"),
                                           value("NewStoryForm.sbActive", true),
                                           value("NewStoryForm.edPublishAt", typedTime(1))});
  EXPECT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
  const long long id = std::stoll(db.scalar("select story_id from story where title='Wren''s scoop'").value());
  EXPECT_EQ(stateRow(id), "0|-|0");
  // Saved again with a forged time, still a draft.
  ASSERT_TRUE(opensForm(editStory(id), "NewStoryForm"));
  click("NewStoryForm.sbGo", {value("NewStoryForm.sbActive", true), value("NewStoryForm.edPublishAt", typedTime(1))});
  EXPECT_EQ(stateRow(id), "0|-|0");
  EXPECT_EQ(db.scalar("select count(*) from audit where action in ('story published', 'story scheduled')"), "0");

  // Scheduled by an editor, it is no longer the writer's to change or delete.
  db.exec("update story set publish_at=now() + interval 1 day where story_id=" + std::to_string(id));
  Json edit = editStory(id);
  EXPECT_FALSE(opensForm(edit, "NewStoryForm"));
  EXPECT_EQ(messages(edit), std::vector<std::string>{"Writers may change only their own stories that are not published."});
  EXPECT_EQ(messages(click("EditForm.SpeedButton4")),
            std::vector<std::string>{"Writers may delete only their own stories that are not published."});

  // The editors find it among the drafts waiting for them, once it is a draft again.
  db.exec("update story set publish_at=null where story_id=" + std::to_string(id));
  ASSERT_TRUE(opensForm(signIn("edd", kPassword, "203.0.113.9"), "EditForm"));
  click("EditForm.btnSearch", {value("EditForm.cbStateFilter", 1)});
  inSession([&] {
    auto& list = EditForm()->storyQuery;
    bool found = false;
    for (list.first(); !list.eof(); list.next()) {
      EXPECT_EQ(list.fieldByName("statename").asString(), "Draft");
      found = found || list.fieldByName("story_id").asInteger() == id;
    }
    EXPECT_TRUE(found);
  });
}

// Every server runs the same round at the same minute: each due story is published by one of
// them, which alone writes its audit line.
TEST_F(StoryStates, AScheduledStoryIsPublishedExactlyOnceWithTwoServersAtOnce) {
  constexpr int kStories = 30;
  for (int i = 0; i < kStories; ++i) addStory("Due " + std::to_string(i), kDue);
  const long long later = addStory("Later", kAhead);
  db.exec("delete from audit");
  std::latch together(2);
  int published[2] = {0, 0};
  auto server = [&](int which) {
    data::Connection c(db.settings());
    together.arrive_and_wait();
    published[which] = publishDueStories(c);
    published[which] += publishDueStories(c);
  };
  std::thread a(server, 0), b(server, 1);
  a.join();
  b.join();
  EXPECT_EQ(published[0] + published[1], kStories);
  EXPECT_EQ(db.scalar("select count(*) from story where title like 'Due %' and active=1 and publish_at is null"),
            std::to_string(kStories));
  EXPECT_EQ(db.scalar("select count(*) from audit where action='story published' and accountname='server'"),
            std::to_string(kStories));
  EXPECT_EQ(db.scalar("select count(distinct story_id) from audit"), std::to_string(kStories));
  // Published at its time: readers see the story dated at the minute it was set for.
  EXPECT_EQ(db.scalar("select count(*) from story where title like 'Due %' and created > now() - interval 2 minute"),
            std::to_string(kStories));
  EXPECT_EQ(state(later), StoryState::scheduled);
}

// Only published stories reach readers, wherever they look.
TEST_F(StoryStates, ReadersSeePublishedStoriesOnly) {
  const long long published = addStory("Zephyr published", kPublished);
  const long long hidden[] = {addStory("Zephyr draft", kDraft), addStory("Zephyr scheduled", kAhead),
                              addStory("Zephyr due", kDue), addStory("Zephyr trashed", "active=1, trashed_at=now()")};
  // Reads in the last day for every one of them.
  for (long long id : hidden) db.exec("insert into story_reads values (" + std::to_string(id) +
                                      ", date_format(now(), '%Y-%m-%d %H:00:00'), 1000)");
  const char* pages[] = {"/", "/latest", "/feed.xml", "/tag/zephyr",
                         "/section/technology", "/section/technology/feed.xml", "/author/1"};
  for (const char* target : pages) {
    SCOPED_TRACE(target);
    const std::string shown = text(page(target));
    EXPECT_NE(shown.find("Zephyr published"), std::string::npos);
    for (const char* title : {"Zephyr draft", "Zephyr scheduled", "Zephyr due", "Zephyr trashed"})
      EXPECT_EQ(shown.find(title), std::string::npos) << title;
  }
  // Search marks the words found in titles: the links tell what it lists.
  const std::string found = text(page("/search?q=zephyr"));
  EXPECT_NE(found.find("\"/story/" + std::to_string(published) + "\""), std::string::npos);
  for (long long id : hidden) EXPECT_EQ(found.find("\"/story/" + std::to_string(id) + "\""), std::string::npos);
  const std::string sitemap = text(page("/sitemap-1.xml"));
  EXPECT_NE(sitemap.find("/story/" + std::to_string(published) + "</loc>"), std::string::npos);
  for (long long id : hidden) EXPECT_EQ(sitemap.find("/story/" + std::to_string(id) + "</loc>"), std::string::npos);
  EXPECT_EQ(page("/story/" + std::to_string(published)).status, 200);
  data::Connection c(db.settings());
  for (long long id : hidden) {
    EXPECT_EQ(page("/story/" + std::to_string(id)).status, 404) << id;
    EXPECT_FALSE(reader::loadStory(c, id)) << id;
  }
  std::optional<reader::Story> story = reader::loadStory(c, published);
  ASSERT_TRUE(story);
  for (const reader::Story& s : reader::loadRelated(c, *story, 10)) EXPECT_EQ(s.title.find("Zephyr"), std::string::npos);
  for (const reader::Story& s : reader::loadMostRead(c, 50)) EXPECT_EQ(s.title.find("Zephyr"), std::string::npos);
  for (const reader::Story& s : reader::loadFeatured(c))
    EXPECT_TRUE(s.title.find("Zephyr") == std::string::npos || s.id == published) << s.title;
  EXPECT_EQ(std::to_string(reader::countActive(c)),
            db.scalar("select count(*) from story where active=1 and trashed_at is null"));
}

// A preview link opens a story readers cannot see, until it runs out, and never a story in the
// trash or one that is gone; its answer is kept by nobody.
TEST_F(StoryStates, APreviewLinkWorksUntilItRunsOutAndNeverForATrashedOrDeletedStory) {
  data::Connection c(db.settings());
  const std::int64_t now = std::time(nullptr);
  const long long draft = addStory("Preview draft", kDraft), scheduled = addStory("Preview scheduled", kAhead),
                  published = addStory("Preview published", kPublished), trashed = addStory("Preview trashed", kTrash),
                  deleted = addStory("Preview deleted", kDraft);
  const std::string deletedToken = data::previewToken(c, deleted, now + 3600);
  db.exec("delete from story where story_id=" + std::to_string(deleted));
  const std::string good = data::previewToken(c, draft, now + 3600);
  std::string tampered = good;
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    long long id;
    std::string token;
    int status;
  } cases[] = {
      {"a draft", draft, good, 200},
      {"a scheduled story", scheduled, data::previewToken(c, scheduled, now + 3600), 200},
      {"a published story", published, data::previewToken(c, published, now + 3600), 200},
      {"run out", draft, data::previewToken(c, draft, now - 1), 404},
      {"at its last second", draft, data::previewToken(c, draft, now), 404},
      {"another story's link", scheduled, good, 404},
      {"a later time written in", draft, std::to_string(now + 999999) + good.substr(good.find('-')), 404},
      {"signature changed", draft, tampered, 404},
      {"no signature", draft, std::to_string(now + 3600) + "-", 404},
      {"not a token", draft, "yes", 404},
      {"a very long one", draft, std::string(5000, '7'), 404},
      {"in the trash", trashed, data::previewToken(c, trashed, now + 3600), 404},
      {"deleted", deleted, deletedToken, 404},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    web::SitePage p = page("/story/" + std::to_string(k.id) + "?preview=" + k.token);
    EXPECT_EQ(p.status, k.status);
    EXPECT_FALSE(p.keep);
    EXPECT_EQ(p.cacheControl, "private, no-store");
    EXPECT_NE(p.body.find("<meta name=\"robots\" content=\"noindex"), std::string::npos);
    if (k.status == 200) {
      EXPECT_NE(p.body.find("<strong>Preview</strong>"), std::string::npos);
      EXPECT_NE(p.body.find("Zephyr text of Preview"), std::string::npos);
    }
  }
  // The key is made once and is the same for every server of the site.
  data::Connection other(db.settings());
  EXPECT_EQ(data::siteSecret(c, "preview"), data::siteSecret(other, "preview"));
  EXPECT_EQ(data::siteSecret(c, "preview").size(), 32u);
  EXPECT_EQ(db.scalar("select count(*) from site_secret"), "1");
  // A preview is nobody's read.
  reader::pageServed(web::SiteRequest{"/story/" + std::to_string(draft), "preview=" + good, ""});
  reader::writeReads(c);
  EXPECT_EQ(db.scalar("select count(*) from story_reads where story_id=" + std::to_string(draft)), "0");
}

// An editor's Preview gives a link to open or send, good for the hours the site allows.
TEST_F(StoryStates, AnEditorsPreviewGivesASignedLinkThatOpensTheStory) {
  ASSERT_TRUE(opensForm(signIn("edd"), "EditForm"));
  const long long id = addStory("Ahead of time", kAhead);
  click("EditForm.btnSearch");
  ASSERT_TRUE(opensForm(editStory(id), "NewStoryForm"));
  ASSERT_TRUE(opensForm(click("NewStoryForm.btnPreview"), "PreviewForm"));
  std::string link;
  inSession([&] { link = PreviewForm()->edLink->Text(); });
  std::smatch m;
  ASSERT_TRUE(std::regex_search(link, m, std::regex("/story/" + std::to_string(id) + "\\?preview=(\\d+)-[0-9a-f]{64}$")))
      << link;
  const std::int64_t expires = std::stoll(m[1].str()), now = std::time(nullptr);
  EXPECT_GE(expires, now + 48 * 3600 - 60);
  EXPECT_LE(expires, now + 48 * 3600 + 60);
  EXPECT_EQ(page(link.substr(link.find("/story/"))).status, 200);
  // Moved to the trash, the same link shows nothing.
  data::Connection c(db.settings());
  moveToTrash(c, id, eddId);
  EXPECT_EQ(page(link.substr(link.find("/story/"))).status, 404);

  // Writers get no Preview, and a forged click gives no link.
  ASSERT_TRUE(opensForm(signIn("wren", kPassword, "203.0.113.8"), "EditForm"));
  db.exec("update story set author_id=" + std::to_string(wrenAuthor) + ", trashed_at=null, publish_at=null where story_id=" +
          std::to_string(id));
  click("EditForm.btnSearch");
  ASSERT_TRUE(opensForm(editStory(id), "NewStoryForm"));
  inSession([] { EXPECT_FALSE(NewStoryForm()->btnPreview->Visible()); });
  EXPECT_FALSE(opensForm(click("NewStoryForm.btnPreview"), "PreviewForm"));
}

// Delete moves a story to the trash, off the site at once; the trash names who deleted it and
// when; Restore brings it back as a draft; Delete for Good removes it and its versions.
TEST_F(StoryStates, TheTrashListsRestoresAndDeletesForGood) {
  ASSERT_TRUE(opensForm(signIn("edd"), "EditForm"));
  const long long id = addStory("Into the bin", kPublished);
  db.exec("insert into story_revision (story_id, version, replaced, title) values (" + std::to_string(id) +
          ", 1, now(), 'earlier')");
  click("EditForm.btnSearch");
  selectStory(id);
  const auto confirm = [&](const Json& asked, int choice) {
    for (const Json& change : asked["changes"])
      if (change["op"] == "confirm")
        return event(change["id"].get<std::string>(), "confirm", {{"dialog", change["dialog"]}, {"choice", choice}});
    ADD_FAILURE() << "no question: " << asked.dump();
    return Json();
  };
  confirm(click("EditForm.SpeedButton4"), 0);
  EXPECT_EQ(state(id), StoryState::trash);
  EXPECT_EQ(page("/story/" + std::to_string(id)).status, 404);
  EXPECT_EQ(text(page("/latest")).find("Into the bin"), std::string::npos);
  EXPECT_EQ(db.scalar("select count(*) from audit where action='story moved to trash' and story_id=" + std::to_string(id)), "1");
  inSession([&] {
    auto& list = EditForm()->storyQuery;
    for (list.first(); !list.eof(); list.next()) EXPECT_NE(list.fieldByName("story_id").asInteger(), id);
  });

  ASSERT_TRUE(opensForm(click("EditForm.btnTrash"), "TrashForm"));
  inSession([&] {
    auto& trash = TrashForm()->trashQuery;
    ASSERT_EQ(trash.recordCount(), 1u);
    EXPECT_EQ(trash.fieldByName("title").asString(), "Into the bin");
    EXPECT_EQ(trash.fieldByName("trashedby").asString(), "Edd Editor");
    EXPECT_FALSE(trash.fieldByName("trashed_at").asString().empty());
  });
  click("TrashForm.btnRestore");
  EXPECT_EQ(state(id), StoryState::draft) << "a restored story waits for an editor to publish it again";
  inSession([] { EXPECT_EQ(TrashForm()->trashQuery.recordCount(), 0u); });
  click("TrashForm.btnClose");

  // A writer may neither restore nor delete for good a story an editor deleted.
  data::Connection c(db.settings());
  db.exec("update story set author_id=" + std::to_string(wrenAuthor) + " where story_id=" + std::to_string(id));
  moveToTrash(c, id, eddId);
  const auto driven = this->driven();
  ASSERT_TRUE(opensForm(signIn("wren", kPassword, "203.0.113.8"), "EditForm"));
  ASSERT_TRUE(opensForm(click("EditForm.btnTrash"), "TrashForm"));
  EXPECT_EQ(messages(click("TrashForm.btnRestore")),
            std::vector<std::string>{"Writers may delete only their own stories that are not published."});
  EXPECT_EQ(state(id), StoryState::trash);

  // Delete for Good asks first, naming the story; then it and its versions are gone.
  drive(driven);
  ASSERT_TRUE(opensForm(click("EditForm.btnTrash"), "TrashForm"));
  Json asked = click("TrashForm.btnPurge");
  std::string question;
  for (const Json& change : asked["changes"])
    if (change["op"] == "confirm") question = change["text"];
  EXPECT_EQ(question, "Delete \u201cInto the bin\u201d for good? It cannot be restored.");
  EXPECT_EQ(state(id), StoryState::trash) << "asking deletes nothing";
  confirm(asked, 0);
  EXPECT_EQ(state(id), std::nullopt);
  EXPECT_EQ(db.scalar("select count(*) from story_revision where story_id=" + std::to_string(id)), "0");
  EXPECT_EQ(db.scalar("select count(*) from audit where action='story deleted for good' and story_id=" + std::to_string(id)),
            "1");
}
