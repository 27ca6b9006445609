-- Stories written ahead and looked at before they are public, published at a set time, kept
-- in a trash and with every earlier version; formatted story text; a library of pictures;
-- the site's own signing keys. Changes of structure only, each one able to run again.

-- A story's state follows from these and `active`: in the trash when trashed_at is set;
-- published when active; scheduled when publish_at is set; a draft otherwise. Existing
-- stories are therefore published or drafts by `active`, as they were.
ALTER TABLE story ADD COLUMN IF NOT EXISTS publish_at DATETIME INVISIBLE;
ALTER TABLE story ADD COLUMN IF NOT EXISTS trashed_at DATETIME INVISIBLE;
ALTER TABLE story ADD COLUMN IF NOT EXISTS trashed_by INT INVISIBLE;
-- 'plain' (paragraphs of text, as every story before) or 'commonmark'.
ALTER TABLE story ADD COLUMN IF NOT EXISTS textformat VARCHAR(16) NOT NULL DEFAULT 'plain' INVISIBLE;
-- The library entry of the story's own picture (its caption and credit show under it).
ALTER TABLE story ADD COLUMN IF NOT EXISTS picture_id INT INVISIBLE;
ALTER TABLE story ADD INDEX IF NOT EXISTS story_scheduled (publish_at);
ALTER TABLE story ADD INDEX IF NOT EXISTS story_trashed (trashed_at);

-- A story as it was before each save: who saved that version and when, and when it was
-- replaced.
CREATE TABLE IF NOT EXISTS story_revision (
  revision_id INT NOT NULL AUTO_INCREMENT,
  story_id INT NOT NULL,
  version INT NOT NULL,
  saved DATETIME,
  savedby INT,
  replaced DATETIME NOT NULL,
  replacedby INT,
  type_id INT,
  storyindex INT,
  active SMALLINT,
  author_id INT,
  contributor_id INT,
  section_id INT,
  title VARCHAR(140),
  shorttext VARCHAR(250),
  text LONGTEXT,
  textformat VARCHAR(16) NOT NULL DEFAULT 'plain',
  tags VARCHAR(500),
  frontimg_url VARCHAR(150),
  thumbimg_url VARCHAR(150),
  storyimg_url VARCHAR(150),
  origimg_url VARCHAR(150),
  picture_id INT,
  PRIMARY KEY (revision_id),
  KEY story_revision_story (story_id, revision_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Every uploaded picture, kept once (by the digest of its bytes), under the images folder.
CREATE TABLE IF NOT EXISTS picture (
  picture_id INT NOT NULL AUTO_INCREMENT,
  file VARCHAR(150) NOT NULL,
  sha256 CHAR(64) NOT NULL,
  width INT NOT NULL DEFAULT 0,
  height INT NOT NULL DEFAULT 0,
  bytes BIGINT NOT NULL DEFAULT 0,
  uploaded DATETIME NOT NULL,
  uploadedby INT,
  caption VARCHAR(300) NOT NULL DEFAULT '',
  credit VARCHAR(150) NOT NULL DEFAULT '',
  alt VARCHAR(300) NOT NULL DEFAULT '',
  PRIMARY KEY (picture_id),
  UNIQUE KEY picture_file (file),
  UNIQUE KEY picture_content (sha256),
  KEY picture_uploaded (uploaded),
  FULLTEXT KEY picture_words (caption, credit, alt, file)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TRIGGER IF NOT EXISTS picture_insert_bumps_content AFTER INSERT ON picture FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS picture_update_bumps_content AFTER UPDATE ON picture FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS picture_delete_bumps_content AFTER DELETE ON picture FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;

-- Secrets every server of the site shares (e.g. the key that signs preview links), made by
-- the first server that needs one.
CREATE TABLE IF NOT EXISTS site_secret (
  name VARCHAR(32) NOT NULL,
  secret VARCHAR(128) NOT NULL,
  PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
