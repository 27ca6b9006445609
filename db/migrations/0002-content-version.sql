-- Reader pages are kept per content version: one row whose number every change of a table
-- the pages show moves, made by the tables' own triggers so that every writer (this server,
-- another server of the site, an administrator at the prompt) moves it without knowing.
-- A migration that adds such a table adds its three triggers too (see README "Site settings
-- and database upgrades"). Also the index the feed's and the sitemap's order reads.

CREATE TABLE IF NOT EXISTS content_version (
  id TINYINT NOT NULL,
  version BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

ALTER TABLE story ADD INDEX IF NOT EXISTS story_latest (active, created, story_id);

CREATE TRIGGER IF NOT EXISTS setup_insert_bumps_content AFTER INSERT ON setup FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS setup_update_bumps_content AFTER UPDATE ON setup FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS setup_delete_bumps_content AFTER DELETE ON setup FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS theme_insert_bumps_content AFTER INSERT ON theme FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS theme_update_bumps_content AFTER UPDATE ON theme FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS theme_delete_bumps_content AFTER DELETE ON theme FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS menu_insert_bumps_content AFTER INSERT ON menu FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS menu_update_bumps_content AFTER UPDATE ON menu FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS menu_delete_bumps_content AFTER DELETE ON menu FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS ticker_insert_bumps_content AFTER INSERT ON ticker FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS ticker_update_bumps_content AFTER UPDATE ON ticker FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS ticker_delete_bumps_content AFTER DELETE ON ticker FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS story_insert_bumps_content AFTER INSERT ON story FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS story_update_bumps_content AFTER UPDATE ON story FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS story_delete_bumps_content AFTER DELETE ON story FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS author_insert_bumps_content AFTER INSERT ON author FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS author_update_bumps_content AFTER UPDATE ON author FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS author_delete_bumps_content AFTER DELETE ON author FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS storytypes_insert_bumps_content AFTER INSERT ON storytypes FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS storytypes_update_bumps_content AFTER UPDATE ON storytypes FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;
CREATE TRIGGER IF NOT EXISTS storytypes_delete_bumps_content AFTER DELETE ON storytypes FOR EACH ROW UPDATE content_version SET version = version + 1 WHERE id = 1;

INSERT IGNORE INTO content_version (id, version) VALUES (1, 1);
