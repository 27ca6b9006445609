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

-- Exactly these sixteen columns in this order: new stories are inserted by position.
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
  PRIMARY KEY (story_id),
  KEY story_featured (type_id, active, storyindex),
  KEY story_latest (active, created, story_id)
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

-- The version of what readers see: every change of the tables above moves it (their
-- triggers, below), and reader pages are kept until it moves.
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
  (2, '0002-content-version', NOW());
