-- One account per person who edits, with a role; a version on each story so that a save
-- never silently replaces somebody else's; a record of who did what; kept sign-ins.
-- Changes of structure only, each one able to run again.

CREATE TABLE IF NOT EXISTS account (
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

ALTER TABLE story ADD COLUMN IF NOT EXISTS version INT NOT NULL DEFAULT 1;
ALTER TABLE story ADD COLUMN IF NOT EXISTS updatedby INT;

CREATE TABLE IF NOT EXISTS audit (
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

CREATE TABLE IF NOT EXISTS signin_token (
  tokenhash CHAR(64) NOT NULL,
  account_id INT NOT NULL,
  expires DATETIME NOT NULL,
  PRIMARY KEY (tokenhash),
  KEY signin_token_account (account_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
