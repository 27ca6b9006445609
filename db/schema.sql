-- The content database of a Quorvel site. Loaded into a database chosen by the loader
-- (scripts/db.sh, the test support), so it names none itself.

CREATE TABLE setup (
  setup_id INT NOT NULL AUTO_INCREMENT,
  sitename VARCHAR(45),
  slogan VARCHAR(45),
  baseurl VARCHAR(100),
  theme_id INT,
  imgFolder VARCHAR(100),
  breakingnews VARCHAR(200) NOT NULL DEFAULT '',
  showlayoutaids SMALLINT NOT NULL DEFAULT 0,
  PRIMARY KEY (setup_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE theme (
  theme_id INT NOT NULL AUTO_INCREMENT,
  title VARCHAR(45),
  imgLogo80url VARCHAR(145),
  imgLogo50url VARCHAR(145),
  menubgcol VARCHAR(45),
  menutextcol VARCHAR(45),
  menuhovercol VARCHAR(45),
  menuFont VARCHAR(45),
  menuLineCol VARCHAR(45),
  showslogan SMALLINT,
  sloganFont VARCHAR(45),
  sloganTextcol VARCHAR(45),
  sloganXPos INT,
  sloganTop INT,
  siteWidth INT,
  siteBgCol VARCHAR(45),
  sidePanelCol VARCHAR(45),
  topPanelCol VARCHAR(45),
  headerBgCol VARCHAR(45),
  PRIMARY KEY (theme_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE menu (
  menu_id INT NOT NULL AUTO_INCREMENT,
  title VARCHAR(45),
  menuindex INT,
  menutype_id INT,
  PRIMARY KEY (menu_id),
  KEY menu_by_type (menutype_id, menuindex)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The ticker's items in order: a market figure (label, value, change in per cent) or,
-- when headline is not empty, a short headline.
CREATE TABLE ticker (
  ticker_id INT NOT NULL AUTO_INCREMENT,
  tickerindex INT NOT NULL DEFAULT 0,
  label VARCHAR(45) NOT NULL DEFAULT '',
  value VARCHAR(45) NOT NULL DEFAULT '',
  changepct DECIMAL(7,2),
  headline VARCHAR(200) NOT NULL DEFAULT '',
  PRIMARY KEY (ticker_id),
  KEY ticker_order (tickerindex)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- section_id (a menu entry's menu_id) is invisible to "select *". version counts the saves, so
-- that a save made on an older version is noticed; updatedby is the account that saved last.
CREATE TABLE story (
  story_id INT NOT NULL AUTO_INCREMENT,
  type_id INT,
  storyindex INT,
  active SMALLINT,
  created DATETIME,
  updated DATETIME,
  author_id INT,
  contributor_id INT,
  title VARCHAR(140),
  shorttext VARCHAR(250),
  text LONGTEXT,
  tags VARCHAR(500),
  frontimg_url VARCHAR(150),
  thumbimg_url VARCHAR(150),
  storyimg_url VARCHAR(150),
  origimg_url VARCHAR(150),
  section_id INT INVISIBLE,
  version INT NOT NULL DEFAULT 1,
  updatedby INT,
  -- A story's state follows from these and `active`: in the trash when trashed_at is set;
  -- published when active; scheduled when publish_at is set; a draft otherwise.
  publish_at DATETIME INVISIBLE,
  trashed_at DATETIME INVISIBLE,
  trashed_by INT INVISIBLE,
  -- 'plain' (paragraphs of text) or 'commonmark'.
  textformat VARCHAR(16) NOT NULL DEFAULT 'plain' INVISIBLE,
  -- The library entry of the story's own picture.
  picture_id INT INVISIBLE,
  PRIMARY KEY (story_id),
  KEY story_featured (type_id, active, storyindex),
  KEY story_section (section_id, active, created),
  KEY story_latest (active, created, story_id),
  KEY story_author (author_id, active, created),
  KEY story_scheduled (publish_at),
  KEY story_trashed (trashed_at),
  FULLTEXT KEY story_words (title, shorttext, text, tags)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Reads of each story by the hour, added to by every server in batches (the "Most read" box).
CREATE TABLE story_reads (
  story_id INT NOT NULL,
  readhour DATETIME NOT NULL,
  readcount INT NOT NULL DEFAULT 0,
  PRIMARY KEY (story_id, readhour),
  KEY reads_by_hour (readhour)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The rows below the ticker (1 Top, 2 Middle, 3 Bottom Section): a story type or a section
-- ('type', 'section', 'none'), newest first after its pinned stories (ids separated by commas).
-- A row without one shows the next story type other than the featured one.
CREATE TABLE front_rows (
  rowindex INT NOT NULL,
  rowkind VARCHAR(10) NOT NULL DEFAULT 'type',
  ref_id INT,
  pinned VARCHAR(100) NOT NULL DEFAULT '',
  PRIMARY KEY (rowindex)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE author (
  author_id INT NOT NULL,
  firstname VARCHAR(45),
  lastname VARCHAR(45),
  PRIMARY KEY (author_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE storytypes (
  type_id INT NOT NULL,
  name VARCHAR(45) NOT NULL,
  PRIMARY KEY (type_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- An account per person who edits. role: administrator, editor or writer; passhash: an
-- Argon2id hash (empty: no password signs in); mustchange: the person chooses a new password
-- at the next sign-in; author_id: the author whose stories the account writes.
CREATE TABLE account (
  account_id INT NOT NULL AUTO_INCREMENT,
  signin VARCHAR(64) NOT NULL,
  displayname VARCHAR(90) NOT NULL DEFAULT '',
  passhash VARCHAR(128) NOT NULL DEFAULT '',
  role VARCHAR(16) NOT NULL DEFAULT 'writer',
  author_id INT,
  disabled SMALLINT NOT NULL DEFAULT 0,
  mustchange SMALLINT NOT NULL DEFAULT 0,
  created DATETIME NOT NULL,
  PRIMARY KEY (account_id),
  UNIQUE KEY account_signin (signin)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Who did what: every change and every sign-in, newest kept for a set time.
CREATE TABLE audit (
  audit_id BIGINT NOT NULL AUTO_INCREMENT,
  at DATETIME NOT NULL,
  account_id INT,
  accountname VARCHAR(64) NOT NULL DEFAULT '',
  address VARCHAR(64) NOT NULL DEFAULT '',
  action VARCHAR(32) NOT NULL,
  story_id INT,
  summary VARCHAR(250) NOT NULL DEFAULT '',
  PRIMARY KEY (audit_id),
  KEY audit_at (at),
  KEY audit_account (account_id, at),
  KEY audit_story (story_id, at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Kept sign-ins: the SHA-256 of each token the browsers hold, never the token itself.
CREATE TABLE signin_token (
  tokenhash CHAR(64) NOT NULL,
  account_id INT NOT NULL,
  expires DATETIME NOT NULL,
  PRIMARY KEY (tokenhash),
  KEY signin_token_account (account_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A story as it was before each save: who saved that version and when, and when it was
-- replaced.
CREATE TABLE story_revision (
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
CREATE TABLE picture (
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

-- Secrets every server of the site shares (e.g. the key that signs preview links), made by
-- the first server that needs one.
CREATE TABLE site_secret (
  name VARCHAR(32) NOT NULL,
  secret VARCHAR(128) NOT NULL,
  PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The version of what readers see: every change of the tables readers' pages and the front
-- page show moves it (their triggers, below), and reader pages are kept until it moves. The
-- story reads, the accounts, the audit, the kept sign-ins, the earlier versions of stories and
-- the site's secrets are no content.
CREATE TABLE content_version (
  id TINYINT NOT NULL,
  version BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO content_version (id, version) VALUES (1, 1);

CREATE TRIGGER setup_insert_bumps_content AFTER INSERT ON setup FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER setup_update_bumps_content AFTER UPDATE ON setup FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER setup_delete_bumps_content AFTER DELETE ON setup FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER theme_insert_bumps_content AFTER INSERT ON theme FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER theme_update_bumps_content AFTER UPDATE ON theme FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER theme_delete_bumps_content AFTER DELETE ON theme FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER menu_insert_bumps_content AFTER INSERT ON menu FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER menu_update_bumps_content AFTER UPDATE ON menu FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER menu_delete_bumps_content AFTER DELETE ON menu FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER ticker_insert_bumps_content AFTER INSERT ON ticker FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER ticker_update_bumps_content AFTER UPDATE ON ticker FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER ticker_delete_bumps_content AFTER DELETE ON ticker FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER story_insert_bumps_content AFTER INSERT ON story FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER story_update_bumps_content AFTER UPDATE ON story FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER story_delete_bumps_content AFTER DELETE ON story FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER author_insert_bumps_content AFTER INSERT ON author FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER author_update_bumps_content AFTER UPDATE ON author FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER author_delete_bumps_content AFTER DELETE ON author FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER storytypes_insert_bumps_content AFTER INSERT ON storytypes FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER storytypes_update_bumps_content AFTER UPDATE ON storytypes FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER storytypes_delete_bumps_content AFTER DELETE ON storytypes FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER front_rows_insert_bumps_content AFTER INSERT ON front_rows FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER front_rows_update_bumps_content AFTER UPDATE ON front_rows FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER front_rows_delete_bumps_content AFTER DELETE ON front_rows FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER picture_insert_bumps_content AFTER INSERT ON picture FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER picture_update_bumps_content AFTER UPDATE ON picture FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER picture_delete_bumps_content AFTER DELETE ON picture FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;

-- The numbered migrations (db/migrations/) applied to this database. A new database is
-- already what they make, so it has each of them recorded; the server applies, once and in
-- order, those missing from an older database when it starts.
CREATE TABLE schema_migrations (
  version INT NOT NULL,
  name VARCHAR(190) NOT NULL,
  applied_at DATETIME NOT NULL,
  PRIMARY KEY (version)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO schema_migrations (version, name, applied_at) VALUES
  (1, '0001-breaking-news-and-ticker', NOW()),
  (2, '0002-content-version', NOW()),
  (3, '0003-readers-reach-every-story', NOW()),
  (4, '0004-accounts-and-audit', NOW()),
  (5, '0005-publishing', NOW());
