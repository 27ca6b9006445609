-- What readers need to reach every story: the site's choice to show the front page's layout
-- aids, each story's section (a menu entry), a word index for the search and the stories' reads.
-- Changes of structure come first and can run again; the rows after them are committed
-- together with the record of this migration.

ALTER TABLE setup ADD COLUMN IF NOT EXISTS showlayoutaids SMALLINT NOT NULL DEFAULT 0;

-- Invisible: the story editor inserts its sixteen values by position and reads "select *".
ALTER TABLE story ADD COLUMN IF NOT EXISTS section_id INT INVISIBLE;
ALTER TABLE story ADD INDEX IF NOT EXISTS story_section (section_id, active, created);
ALTER TABLE story ADD INDEX IF NOT EXISTS story_latest (active, created, story_id);
ALTER TABLE story ADD INDEX IF NOT EXISTS story_author (author_id, active, created);
ALTER TABLE story ADD FULLTEXT INDEX IF NOT EXISTS story_words (title, shorttext, text, tags);

-- Reads of each story by the hour, added to by every server in batches (the "Most read" box).
CREATE TABLE IF NOT EXISTS story_reads (
  story_id INT NOT NULL,
  readhour DATETIME NOT NULL,
  readcount INT NOT NULL DEFAULT 0,
  PRIMARY KEY (story_id, readhour),
  KEY reads_by_hour (readhour)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The rows below the ticker (1 Top, 2 Middle, 3 Bottom Section): a story type or a section
-- ('type', 'section', 'none'), newest first after its pinned stories (ids separated by commas).
-- A row without one shows the next story type other than the featured one.
CREATE TABLE IF NOT EXISTS front_rows (
  rowindex INT NOT NULL,
  rowkind VARCHAR(10) NOT NULL DEFAULT 'type',
  ref_id INT,
  pinned VARCHAR(100) NOT NULL DEFAULT '',
  PRIMARY KEY (rowindex)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Every story gets a section: the first entry of the front page's menu that is not Home.
UPDATE story SET section_id = (
  SELECT menu_id FROM menu WHERE menutype_id = 1
  ORDER BY lower(trim(title)) = 'home', menuindex, menu_id LIMIT 1)
WHERE section_id IS NULL;
CREATE TRIGGER IF NOT EXISTS front_rows_insert_bumps_content AFTER INSERT ON front_rows FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS front_rows_update_bumps_content AFTER UPDATE ON front_rows FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS front_rows_delete_bumps_content AFTER DELETE ON front_rows FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
