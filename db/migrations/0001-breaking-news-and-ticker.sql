-- The breaking-news line and the ticker's items become site content that editors change.
-- Changes of structure come first and can run again; the rows after them are committed
-- together with the record of this migration.

ALTER TABLE setup ADD COLUMN IF NOT EXISTS breakingnews VARCHAR(200) NOT NULL DEFAULT '';

CREATE TABLE IF NOT EXISTS ticker (
  ticker_id INT NOT NULL AUTO_INCREMENT,
  tickerindex INT NOT NULL DEFAULT 0,
  label VARCHAR(45) NOT NULL DEFAULT '',
  value VARCHAR(45) NOT NULL DEFAULT '',
  changepct DECIMAL(7,2),
  headline VARCHAR(200) NOT NULL DEFAULT '',
  PRIMARY KEY (ticker_id),
  KEY ticker_order (tickerindex)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The line and the items the front page showed before they were content.
UPDATE setup SET breakingnews = 'BLACK MONDAY: CHINA STOCKS SLIDE MOST SINCE 2007' WHERE breakingnews = '';

INSERT INTO ticker (tickerindex, label, value, changepct, headline) VALUES
  (1, 'DOW', '38,904.04', 0.62, ''),
  (2, 'S&P 500', '5,137.08', 0.41, ''),
  (3, 'NASDAQ', '16,274.94', 0.95, ''),
  (4, 'FTSE 100', '7,682.50', -0.12, ''),
  (5, 'DAX', '17,716.71', 0.35, ''),
  (6, 'NIKKEI', '40,109.23', 1.03, ''),
  (7, '', '', NULL, 'Central bank keeps rates on hold as inflation cools'),
  (8, 'EUR/USD', '1.0838', -0.08, ''),
  (9, 'GOLD', '2,083.60', 0.74, ''),
  (10, 'BRENT', '83.55', -0.54, ''),
  (11, '', '', NULL, 'Harbour bridge reopens after six months of repairs'),
  (12, 'BTC', '66,912', 2.31, '');
