// A story's text as readers read it: plain stories exactly as before, CommonMark made safe
// whatever the writer typed, and a plain text written as CommonMark that reads the same.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "data/Connection.h"
#include "reader/Pages.h"
#include "reader/Stories.h"
#include "reader/StoryText.h"
#include "tests/support/TestDatabase.h"
#include "web/Markdown.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(TestDatabase::sourceDir() + "/tests/reader/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string commonMark(const std::string& text) { return reader::storyTextHtml(text, reader::kCommonMark); }

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// What the marks become: subheads from h2, emphasis, lists, quotes, links, code and the
// library's pictures (a lone one a figure with its caption).
TEST(StoryText, MarksBecomeTheirElements) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"**bold** and *italic* and _also_", "<p><strong>bold</strong> and <em>italic</em> and <em>also</em></p>\n"},
      {"# Top\n## Sub\n### Minor\n###### Least", "<h2>Top</h2>\n<h2>Sub</h2>\n<h3>Minor</h3>\n<h4>Least</h4>\n"},
      {"- one\n- two", "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n"},
      {"3. three\n4. four", "<ol start=\"3\">\n<li>three</li>\n<li>four</li>\n</ol>\n"},
      {"- loose\n\n- items", "<ul>\n<li><p>loose</p>\n</li>\n<li><p>items</p>\n</li>\n</ul>\n"},
      {"> said\n> so", "<blockquote>\n<p>said\nso</p>\n</blockquote>\n"},
      {"[site](https://example.org/a?b=1&c=2 \"Title\")",
       "<p><a href=\"https://example.org/a?b=1&amp;c=2\" title=\"Title\">site</a></p>\n"},
      {"[mail](mailto:desk@example.org) [here](/story/2) [part](#top)",
       "<p><a href=\"mailto:desk@example.org\">mail</a> <a href=\"/story/2\">here</a> <a href=\"#top\">part</a></p>\n"},
      {"line one\\\nline two", "<p>line one<br>line two</p>\n"},
      {"`a < b`\n\n    code <b>", "<p><code>a &lt; b</code></p>\n<pre><code>code &lt;b&gt;\n</code></pre>\n"},
      {"---", "<hr>\n"},
      {"![The quay](/images/quay.jpg \"Boats at the quay. Photo: I. Brandt\")",
       "<figure><img src=\"/images/quay.jpg\" alt=\"The quay\" loading=\"lazy\">"
       "<figcaption>Boats at the quay. Photo: I. Brandt</figcaption></figure>\n"},
      {"![No caption](/images/a.jpg)", "<figure><img src=\"/images/a.jpg\" alt=\"No caption\" loading=\"lazy\"></figure>\n"},
      {"Before ![inline](/images/a.jpg \"t\") after",
       "<p>Before <img src=\"/images/a.jpg\" alt=\"inline\" loading=\"lazy\"> after</p>\n"},
      {"![*Alt* \"q\"](/images/a%20b.jpg)",
       "<figure><img src=\"/images/a%20b.jpg\" alt=\"Alt &quot;q&quot;\" loading=\"lazy\"></figure>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(commonMark(c.in), c.out) << c.in;
}

// Whatever a writer types, the article holds no markup of theirs: raw HTML is shown as text,
// a link that would run or read something is its words alone, and a picture from anywhere
// but the site's picture folder is its text.
TEST(StoryText, HostileInputRendersSafely) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n"},
      {"a <img src=x onerror=alert(1)> b", "<p>a &lt;img src=x onerror=alert(1)&gt; b</p>\n"},
      {"<div onclick=\"x()\">\nhi\n</div>", "<p>&lt;div onclick=&quot;x()&quot;&gt;\nhi\n&lt;/div&gt;</p>\n"},
      {"<!-- c --> <?php x ?>", "<p>&lt;!-- c --&gt; &lt;?php x ?&gt;</p>\n"},
      {"[x](javascript:alert(1))", "<p>x</p>\n"},
      {"[x](JavaScript:alert(1))", "<p>x</p>\n"},
      {"[x](&#106;avascript:alert(1))", "<p>x</p>\n"},
      {"[x](<java\tscript:alert(1)>)", "<p>x</p>\n"},
      {"[x](java%0ascript:alert(1))", "<p><a href=\"java%0ascript:alert(1)\">x</a></p>\n"},
      {"[x](vbscript:msgbox)", "<p>x</p>\n"},
      {"[x](file:///etc/passwd)", "<p>x</p>\n"},
      {"[x](data:text/html;base64,PHNjcmlwdD4=)", "<p>x</p>\n"},
      {"<javascript:alert(1)>", "<p>javascript:alert(1)</p>\n"},
      {"[x]\n\n[x]: javascript:alert(1)", "<p>x</p>\n"},
      {"[x](https://e.org/\"onmouseover=\"alert(1))", "<p><a href=\"https://e.org/%22onmouseover=%22alert(1)\">x</a></p>\n"},
      {"![p](data:image/png;base64,iVBORw0KGgo=)", "<p>p</p>\n"},
      {"![p](javascript:alert(1))", "<p>p</p>\n"},
      {"![p](https://tracker.example/pixel.gif)", "<p>p</p>\n"},
      {"![p](//tracker.example/pixel.gif)", "<p>p</p>\n"},
      {"![p](/story/1)", "<p>p</p>\n"},
      {"![p](/images/../story/1)", "<p>p</p>\n"},
      {"![p](/images/%2e%2e/story/1)", "<p>p</p>\n"},
      {"![p](/images/a.jpg?x=1)", "<p>p</p>\n"},
      {"![p](/images/)", "<p>p</p>\n"},
      {"x\x01y\x7Fz \xC3 end", "<p>xyz \xEF\xBF\xBD end</p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(commonMark(c.in), c.out) << c.in;
}

// Texts built to make a parser or a browser work hard: the article stays in proportion to
// the text, nesting stops at a depth a browser lays out at ease, and a text longer than the
// editor takes is cut there.
TEST(StoryText, NestingBombsStayBounded) {
  const int most = reader::storyTextRules().maxNesting;
  struct Case {
    const char* name;
    std::string in;
    std::string tag;  // an element that must not nest deeper than allowed
  } cases[] = {
      {"10,000 quotes", repeat(">", 10000) + " deep", "<blockquote>"},
      {"nested lists", [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- item\n";
         return s;
       }(), "<ul>"},
      {"quotes in lists", repeat("> - ", 20000) + "x", "<li>"},
      {"nested emphasis", repeat("*a **b ", 5000) + repeat("b** a*", 5000), "<em>"},
      {"50,000 stars", std::string(50000, '*'), "<em>"},
      {"stars around words", repeat("*a", 50000), "<em>"},
      {"open brackets", repeat("[a](", 40000), "<a "},
      {"alternating", repeat("_a*b", 40000), "<em>"},
  };
  for (const Case& c : cases) {
    std::string html = commonMark(c.in);
    EXPECT_LT(html.size(), c.in.size() * 8 + 64) << c.name;
    // The deepest run of the tag opened without being closed.
    std::string close = "</" + c.tag.substr(1, c.tag.find_first_of(" >") - 1) + ">";
    int depth = 0, deepest = 0;
    for (std::size_t at = 0; at < html.size(); ++at) {
      if (html.compare(at, c.tag.size(), c.tag) == 0) deepest = std::max(deepest, ++depth);
      else if (html.compare(at, close.size(), close) == 0) --depth;
    }
    EXPECT_LE(deepest, most) << c.name;
    EXPECT_EQ(depth, 0) << c.name << ": every element opened is closed";
  }
  // A text past the editor's length is read only that far.
  std::string longText = std::string(reader::storyTextRules().maxCharacters - 4, 'a') + " \xC3\xA9\xC3\xA9 tail";
  std::string html = commonMark(longText);
  EXPECT_EQ(html.find("tail"), std::string::npos);
  EXPECT_NE(html.find("\xC3\xA9\xC3\xA9"), std::string::npos);
}

// A story saved as plain text reads exactly as it did before formatted text.
TEST(StoryText, PlainStoriesReadAsBefore) {
  std::string text = fixture("plain-marks.txt");
  EXPECT_EQ(reader::storyTextHtml(text, reader::kPlainText), fixture("plain-marks.html"));
  EXPECT_EQ(reader::storyTextHtml(text, "anything else"), fixture("plain-marks.html"));

  TestDatabase db;
  data::Connection connection(db.settings());
  for (int id : {1, 3, 7}) {
    std::optional<reader::Story> story = reader::loadStory(connection, id);
    ASSERT_TRUE(story) << id;
    EXPECT_EQ(story->textFormat, reader::kPlainText);
    std::string expected = fixture("demo-story-" + std::to_string(id) + "-text.html");
    EXPECT_EQ(reader::storyTextHtml(story->text, story->textFormat), expected) << id;
    EXPECT_NE(reader::articleHtml(*story).find(expected), std::string::npos) << id;
  }
}

// The story editor writes a plain story's text as CommonMark that renders to the same article.
TEST(StoryText, PlainTextWrittenAsCommonMarkReadsTheSame) {
  std::string written = web::markdownOfPlainText(fixture("plain-marks.txt"));
  EXPECT_EQ(commonMark(written), fixture("plain-marks.html")) << written;
  TestDatabase db;
  data::Connection connection(db.settings());
  for (int id : {1, 3, 7}) {
    std::optional<reader::Story> story = reader::loadStory(connection, id);
    ASSERT_TRUE(story);
    EXPECT_EQ(commonMark(web::markdownOfPlainText(story->text)), fixture("demo-story-" + std::to_string(id) + "-text.html"))
        << id;
  }
  struct Case {
    std::string plain, html;
  } cases[] = {
      {"  padded  \r\n\tline\t", "<p>padded<br>line</p>\n"},
      {"ends with a backslash \\\nnext", "<p>ends with a backslash \\<br>next</p>\n"},
      {"===\n---\n***\n+ plus\n2) two\n~~~\n```", "<p>===<br>---<br>***<br>+ plus<br>2) two<br>~~~<br>```</p>\n"},
      {"&copy; &#169; <http://x.org>", "<p>&amp;copy; &amp;#169; &lt;http://x.org&gt;</p>\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(commonMark(web::markdownOfPlainText(c.plain)), c.html) << c.plain;
}

// Descriptions and reading times count a reader's words, not marks or addresses.
TEST(StoryText, DescriptionsLeaveTheMarksOut) {
  reader::Story story;
  story.textFormat = reader::kCommonMark;
  story.text = "## A subhead\n\nSee **the** [report](https://example.org/very/long/address) and ![a chart](/images/c.png).";
  EXPECT_EQ(reader::storyDescription(story), "A subhead  See the report and a chart.");
  EXPECT_EQ(reader::storyTextWords(story.text, story.textFormat), "A subhead\n\nSee the report and a chart.");
  story.textFormat = reader::kPlainText;
  EXPECT_EQ(reader::storyDescription(story), "## A subhead  See **the** [report](https://example.org/very/long/address) and ![a chart](/images/c.png).");
  EXPECT_EQ(count(reader::articleHtml(story), "<p>"), 2u);
}

}  // namespace
