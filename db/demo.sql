-- The demo site: a small local news paper, loaded after schema.sql.

INSERT INTO setup (setup_id, sitename, slogan, baseurl, theme_id, imgFolder) VALUES
  (1, 'The Lentra Courier', 'News from the harbour to the hills', 'http://127.0.0.1:8077/', 1, '/images/');

INSERT INTO theme (theme_id, title, imgLogo80url, imgLogo50url, menubgcol, menutextcol,
                   menuhovercol, menuFont, menuLineCol, showslogan, sloganFont, sloganTextcol,
                   sloganXPos, sloganTop, siteWidth, siteBgCol, sidePanelCol, topPanelCol,
                   headerBgCol) VALUES
  (1, 'Courier Red', '/images/logo80.png', '/images/logo50.png', '#7A1712', '#F5F1EA',
   '#FFD27F', 'bold 15px Arial, Helvetica, sans-serif', '#2B2B2E', 1,
   'italic 18px Georgia, serif', '#3A3A3A', 120, 48, 1280, '#FFFFFF', '#2B2B2E', '#7A1712',
   '#F7F4EF'),
  (2, 'Harbour Blue', '/images/logo80.png', '/images/logo50.png', '#1F4E79', '#FFFFFF',
   '#9FD3FF', 'bold 15px Arial, Helvetica, sans-serif', '#0F2A44', 1,
   'italic 18px Georgia, serif', '#24303C', 120, 48, 1180, '#FFFFFF', '#24303C', '#1F4E79',
   '#EEF3F8');

-- Menu 1 is the front page's menu strip; menu 2 is a footer menu the front page never shows.
INSERT INTO menu (title, menuindex, menutype_id) VALUES
  ('Home', 1, 1),
  ('World', 2, 1),
  ('Business', 3, 1),
  ('Technology', 4, 1),
  ('Culture', 5, 1),
  ('Sport', 6, 1),
  ('About us', 1, 2),
  ('Contact', 2, 2),
  ('Advertise', 3, 2);

-- The news desk signs with a first name only.
INSERT INTO author (author_id, firstname, lastname) VALUES
  (1, 'Maren', 'Holt'),
  (2, 'Tobias', 'Aldridge'),
  (3, 'Priya', 'Natarajan'),
  (4, 'Newsdesk', NULL);

INSERT INTO storytypes (type_id, name) VALUES
  (1, 'Featured'),
  (2, 'Opinion'),
  (3, 'Brief');

-- Story 5 was written by a freelancer whose author row was never entered (author 9):
-- it is on the front page but not in the editors' story list.
INSERT INTO story (story_id, type_id, storyindex, active, created, updated, author_id,
                   contributor_id, title, shorttext, text, tags, frontimg_url, thumbimg_url,
                   storyimg_url, origimg_url) VALUES
  (1, 1, 1, 1, '2024-05-06 07:45:00', '2024-05-06 09:10:00', 1, 1,
   'Harbour bridge reopens after two years of repairs',
   'Traffic rolled across the Old Harbour Bridge at dawn on Monday, ending a detour that added twenty minutes to thousands of commutes.',
   'Traffic rolled across the Old Harbour Bridge at dawn on Monday, ending two years of closures, detours and steel scaffolding that had become part of the skyline.

Engineers replaced all 214 deck panels and strengthened the cast-iron arches, which date from 1889. The work came in four months late but within its budget, the city''s works department said.

"People told us every day how much they missed it," said site manager Ilse Brandt. "Seeing the first bus cross this morning made every winter shift worth it."

Cyclists get a separate lane on the western side for the first time. The ferry service that stood in during the works will keep a reduced timetable until the end of the summer.',
   'bridge, traffic, harbour, city works',
   '/images/demo1_480x270.jpg', '', '', '/images/demo1.jpg'),
  (2, 1, 2, 1, '2024-05-05 16:20:00', NULL, 2, 1,
   'Bakery co-operative doubles its staff as flour prices ease',
   'The Millstone co-operative on Canal Street has taken on eleven new bakers and opens a second shop in the spring.',
   'The Millstone bakery co-operative on Canal Street has taken on eleven new bakers this year, doubling its staff, as the price of flour fell for the third quarter in a row.

Founded by four bakers in a former print shop, the co-operative now supplies nine cafés and two school kitchens. Every worker holds one share and one vote.

"We never wanted to grow for its own sake," said chair Rosa Linde. "But when the orders kept coming we had a choice: turn people away or bake at night. We chose to hire."

A second shop near the railway station is due to open in the spring.',
   'business, food, co-operative, jobs',
   '/images/demo2_480x270.jpg', '', '', '/images/demo2.jpg'),
  (3, 1, 3, 1, '2024-05-04 11:05:00', '2024-05-04 18:30:00', 3, 2,
   'Council approves night trams for the winter season',
   'Lines 2 and 7 will run every thirty minutes after midnight from November, in a trial the council hopes to make permanent.',
   'The city council voted 23 to 8 on Thursday to run night trams on lines 2 and 7 from November to March, every thirty minutes between midnight and five in the morning.

The trial will cost about 1.4 million a season. Supporters said it would help hospital and hotel staff whose shifts end after the last tram; opponents questioned whether enough passengers would use it.

Transport officials will count riders each month and report back in April, when the council decides whether the service becomes permanent.',
   'transport, council, trams, night',
   '/images/demo3_480x270.jpg', '', '', '/images/demo3.jpg'),
  (4, 1, 4, 1, '2024-05-03 20:15:00', NULL, 1, 1,
   'Fourteen-year-old holds grandmaster to a draw',
   'Lentra''s youngest club champion, Noor Vashti, drew with a visiting grandmaster in a sixty-move endgame at the town hall.',
   'Noor Vashti, fourteen, held grandmaster Pavel Orlov to a draw on Saturday in a sixty-move game watched by more than two hundred people in the town hall.

Vashti, who learned the game from her grandfather at the harbour café, defended a rook endgame a pawn down for almost two hours.

"I just tried not to lose," she said afterwards. Orlov called her defence "the best I have seen from a player her age."

The simultaneous exhibition raised money for the chess club''s school programme.',
   'chess, youth, culture',
   '/images/demo4_480x270.jpg', '', '', '/images/demo4.jpg'),
  (5, 1, 5, 1, '2024-05-02 09:30:00', NULL, 9, 1,
   'Hill trail reopens with new footbridge over the gorge',
   'Walkers can again complete the Ridgeway circuit after volunteers rebuilt the footbridge swept away in last autumn''s storms.',
   'The Ridgeway circuit above the town is open again after forty volunteers spent six weekends rebuilding the footbridge over Kestrel Gorge.

The old bridge was swept away by floodwater in October. The new one, of larch from the valley''s own forest, is a metre wider and sits two metres higher above the stream.

The trail association asks walkers to keep to the marked path while the new planting on the slopes takes hold.',
   'outdoors, hills, volunteers, sport',
   '/images/demo5_480x270.jpg', '', '', '/images/demo5.jpg'),
  (6, 1, 2, 0, '2024-04-28 14:00:00', NULL, 2, 1,
   'Draft: Summer festival programme',
   'Programme details still to be confirmed with the organisers.',
   'Placeholder text until the festival committee publishes its programme.',
   'festival, culture, draft',
   '', '', '', ''),
  (7, 2, 1, 1, '2024-05-01 08:00:00', NULL, 3, 3,
   'Opinion: Our libraries deserve Sunday hours',
   'A library closed on the one day most families are free is a library half used.',
   'Every Sunday, families walk past the locked doors of the central library on their way to the park.

Opening four hours on Sundays would cost less than the council spends each year on the floral clock. It is time to choose what we value.',
   'opinion, libraries, council',
   '', '', '', ''),
  (8, 3, 1, 1, '2024-05-06 12:40:00', NULL, 4, 4,
   'Market square closed on Saturday for the cycling race',
   'The square and the streets around it are closed to traffic from 7 am to 3 pm.',
   'Buses on lines 4 and 11 are diverted along Quay Road while the square is closed.',
   'sport, cycling, traffic',
   '', '', '', '');


-- The breaking-news line and the ticker's items.
UPDATE setup SET breakingnews = 'BLACK MONDAY: CHINA STOCKS SLIDE MOST SINCE 2007' WHERE setup_id = 1;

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

-- The demo's administrator. It has no password: ./run's local editing signs the browser on
-- this machine in as it, and QUORVEL_DEMO_ADMIN_PASSWORD, when set, gives it one at start.
INSERT INTO account (account_id, signin, displayname, passhash, role, author_id, disabled, mustchange, created)
  VALUES (1, 'admin', 'Demo administrator', '', 'administrator', 4, 0, 0, '2024-05-01 08:00:00');

-- Each story's section, one of the front page's menu entries (Home is the front page itself).
UPDATE story s JOIN menu m ON m.menutype_id = 1
  AND m.title = ELT(s.story_id, 'World', 'Business', 'World', 'Culture', 'Sport', 'Culture', 'Culture', 'Sport')
SET s.section_id = m.menu_id;
