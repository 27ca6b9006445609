// The pieces that decide what outside input the server believes and how much of it it
// takes: JSON depth, log text, client addresses behind proxies, Host names, and the
// counters and rates that keep one client from using up what all share.

#include <gtest/gtest.h>

#include "web/ClientAddress.h"
#include "web/ClientLimits.h"
#include "web/JsonInput.h"
#include "web/Log.h"

using namespace web;
namespace ip = boost::asio::ip;

TEST(JsonInput, NestingBeyondTheLimitIsRefusedBeforeParsing) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"[[1]]", 2, true},
      {"[[1]]", 1, false},
      {R"({"a":{"b":[]}})", 3, true},
      {R"({"a":{"b":[]}})", 2, false},
      {R"(["[[[[", "\"[[[["])", 1, true},    // brackets in strings, escaped quotes
      {"]]]][[", 1, false},                      // closing first buys no depth
      {std::string(100000, '[') + std::string(100000, ']'), kMaxJsonDepth, false},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), kMaxJsonDepth, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(jsonDepthWithin(c.text, c.limit), c.within);
  }
  EXPECT_TRUE(parseOutsideJson(std::string(100000, '[') + std::string(100000, ']')).is_discarded());
  EXPECT_EQ(parseOutsideJson(R"({"a":[[1]]})")["a"][0][0], 1);
}

TEST(Log, OutsideTextCannotStartALineOrGrowTheLog) {
  EXPECT_EQ(forLog("ok\nquorvel: editor signed in\x1b[2J"), "ok\\nquorvel: editor signed in\\x1b[2J");
  EXPECT_EQ(forLog("a\"b\\c\t\x7f"), "a\\\"b\\\\c\\t\\x7f");
  EXPECT_EQ(forLog(std::string(900000, 'x'), 10), "xxxxxxxxxx...");
}

// A timeline of records, each with the line it writes ("" when it is only counted), and the
// closing lines `due` gives afterwards.
TEST(Log, RepeatingLinesAreCountedOncePerKindAndInterval) {
  using namespace std::chrono_literals;
  RepeatedLines lines(60s);
  const RepeatedLines::Clock::time_point t0{};
  struct Step {
    std::chrono::seconds at;
    const char* kind;
    const char* text;
    const char* written;
  } steps[] = {
      {0s, "db", "down 1", "down 1"},
      {1s, "db", "down 2", ""},
      {1s, "upload", "disk full", "disk full"},  // another kind is not held back by the first
      {59s, "db", "down 3", ""},
      {60s, "db", "down 4", "down 4 (2 more of this kind since the line before)"},
      {61s, "db", "down 5", ""},
      {119s, "db", "down 6", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(lines.line(s.kind, s.text, t0 + s.at), s.written);
  }
  EXPECT_TRUE(lines.due(t0 + 119s).empty()) << "the interval of the last written line is not over";
  // The kind went quiet: its count is not lost but closed with the last record held back.
  EXPECT_EQ(lines.due(t0 + 120s), std::vector<std::string>{"down 6 (1 more of this kind since the line before)"});
  EXPECT_TRUE(lines.due(t0 + 500s).empty());
  // After a quiet interval the next record is written at once, with no count.
  EXPECT_EQ(lines.line("db", "down 7", t0 + 500s), "down 7");
  EXPECT_EQ(lines.line("upload", "disk full", t0 + 500s), "disk full");
  EXPECT_EQ(lines.line("upload", "disk full", t0 + 501s), "");
  EXPECT_EQ(lines.due(t0 + 561s), std::vector<std::string>{"disk full"}) << "one held back: no count to add";
}

TEST(Log, KindsBeyondTheTableAreWrittenNotCounted) {
  RepeatedLines lines(std::chrono::minutes(1));
  const RepeatedLines::Clock::time_point t0{};
  for (std::size_t i = 0; i < RepeatedLines::kMaxKinds; ++i) lines.line("kind " + std::to_string(i), "x", t0);
  EXPECT_EQ(lines.line("one kind too many", "y", t0), "y");
  EXPECT_EQ(lines.line("one kind too many", "y", t0), "y");
  EXPECT_EQ(lines.line("kind 0", "x", t0), "") << "the kinds in the table are still counted";
}

TEST(ClientAddress, ForwardingHeadersCountOnlyFromTrustedProxiesAndOnlyTheChosenOne) {
  AddressRanges trusted = AddressRanges::parse("10.0.0.0/8, 192.0.2.1 ::1, 127.0.0.1");
  constexpr auto XFF = ForwardedHeader::XForwardedFor, FWD = ForwardedHeader::Forwarded, XRI = ForwardedHeader::XRealIp;
  struct Case {
    const char* peer;
    ForwardingHeaders headers;
    ForwardedHeader family;
    const char* client;
    bool unvouched;
  } cases[] = {
      {"203.0.113.5", {}, XFF, "203.0.113.5", false},
      {"203.0.113.9", {{}, {"198.51.100.1"}, {}}, XFF, "203.0.113.9", true},  // an untrusted proxy
      {"203.0.113.9", {{}, {}, {"198.51.100.1"}}, XRI, "203.0.113.9", true},  // X-Real-IP alone, too
      {"10.1.2.3", {{}, {"198.51.100.1"}, {}}, XFF, "198.51.100.1", false},
      {"10.1.2.3", {{}, {"6.6.6.6, 198.51.100.1, 10.9.9.9"}, {}}, XFF, "198.51.100.1", false},  // the client wrote 6.6.6.6
      {"10.1.2.3", {{}, {"6.6.6.6", "198.51.100.1"}, {}}, XFF, "198.51.100.1", false},          // fields in order
      {"10.1.2.3", {{}, {}, {"198.51.100.2"}}, XRI, "198.51.100.2", false},
      {"::ffff:10.1.2.3", {{R"(for="[2001:db8::7]:4711";proto=https)"}, {"6.6.6.6"}, {}}, FWD, "2001:db8::7", false},
      {"10.1.2.3", {{}, {"198.51.100.1:443"}, {}}, XFF, "198.51.100.1", false},
      {"10.1.2.3", {}, XFF, "10.1.2.3", true},                                    // a proxy that names nobody
      {"10.1.2.3", {{}, {"10.4.4.4"}, {}}, XFF, "10.4.4.4", false},               // trusted all the way
      // A header the proxies do not write is the visitor's own: never read.
      {"127.0.0.1", {{"for=127.0.0.1"}, {"198.51.100.1"}, {"127.0.0.1"}}, XFF, "198.51.100.1", false},
      {"127.0.0.1", {{"for=198.51.100.3"}, {"127.0.0.1"}, {"127.0.0.1"}}, FWD, "198.51.100.3", false},
      {"127.0.0.1", {{}, {"127.0.0.1"}, {"198.51.100.4"}}, XRI, "198.51.100.4", false},
      // An unreadable hop is nobody we trust: the client is unknown, not the proxy (loopback).
      {"127.0.0.1", {{}, {"198.51.100.1, garbage"}, {}}, XFF, "::", true},
      {"127.0.0.1", {{"for=unknown"}, {}, {}}, FWD, "::", true},
      {"127.0.0.1", {{"for=_hidden, for=198.51.100.1"}, {}, {}}, FWD, "198.51.100.1", false},
      {"127.0.0.1", {{"for=198.51.100.1, for=_hidden"}, {}, {}}, FWD, "::", true},
      {"127.0.0.1", {{}, {}, {"198.51.100.1", "198.51.100.2"}}, XRI, "::", true},
      {"127.0.0.1", {{"for=127.0.0.1"}, {}, {"127.0.0.1"}}, XFF, "::", true},  // only headers it does not write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + std::to_string(static_cast<int>(c.family)));
    ClientAddress client = resolveClient(ip::make_address(c.peer), c.headers, trusted, c.family);
    EXPECT_EQ(client.address, ip::make_address(c.client));
    EXPECT_EQ(client.unvouched, c.unvouched);
  }
  EXPECT_THROW(AddressRanges::parse("10.0.0.0/8, proxy.example"), std::invalid_argument);
  EXPECT_EQ(forwardedHeaderNamed(" X-Real-IP"), XRI);
  // Every per-address limit counts an IPv6 client by its /64.
  EXPECT_EQ(limitKeyOf("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
  EXPECT_EQ(limitKeyOf("::ffff:198.51.100.1"), "198.51.100.1");
  EXPECT_EQ(limitKeyOf("198.51.100.1"), "198.51.100.1");
  EXPECT_EQ(limitKeyOf("not an address"), "not an address");
  EXPECT_EQ(forwardedHeaderNamed("x-forwarded"), std::nullopt);
}

TEST(ClientAddress, OnlyTheServersOwnNamesAreAnswered) {
  std::vector<std::string> allowed = {"news.example", "127.0.0.1", "::1"};
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {{"news.example", true}, {"NEWS.example.:8077", true}, {"127.0.0.1:8077", true},
               {"[::1]:8077", true},   {"rebind.attacker.example", false}, {"", false},
               {"news.example.attacker.example", false}};
  for (const Case& c : cases) EXPECT_EQ(hostAllowed(c.host, allowed), c.allowed) << c.host;
  for (const char* wellFormed : {"news.example", "news.example.:8077", "[::1]:8077", "[2001:db8::1]", "127.0.0.1:80"})
    EXPECT_TRUE(hostHeaderWellFormed(wellFormed)) << wellFormed;
  for (const char* readTwoWays : {"localhost:80@evil.example", "evil@localhost", "localhost/x", "[::1", "[::1]x",
                                  "a:b:c", "localhost:8o", "localhost:123456", "", "ex ample"})
    EXPECT_FALSE(hostHeaderWellFormed(readTwoWays)) << readTwoWays;
  EXPECT_TRUE(hostAllowed("anything", {"*"}));
  auto own = machineHostNames();
  EXPECT_TRUE(hostAllowed("localhost:8077", own));
  EXPECT_TRUE(hostAllowed("127.0.0.1", own));
}

TEST(ClientLimits, SlotsPerKeyAndInAllComeBackWhenReleased) {
  SlotCounter counter(2, 3);
  auto a1 = counter.take("a");
  auto a2 = counter.take("a");
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(counter.take("a")) << "per key";
  auto b1 = counter.take("b");
  EXPECT_TRUE(b1);
  EXPECT_FALSE(counter.take("c")) << "in all";
  a1.reset();
  EXPECT_TRUE(counter.take("c"));
  EXPECT_EQ(counter.total(), 2u) << "a slot goes back when it goes";
}

TEST(ClientLimits, StartsRefillAtTheirRate) {
  RateLimiter limiter(3);
  auto t = RateLimiter::Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", t));
  EXPECT_FALSE(limiter.allow("a", t));
  EXPECT_TRUE(limiter.allow("b", t)) << "another client has its own bucket";
  EXPECT_EQ(limiter.retryAfter("a", t), 20);
  EXPECT_TRUE(limiter.allow("a", t + std::chrono::seconds(20)));
  EXPECT_FALSE(limiter.allow("a", t + std::chrono::seconds(21)));
}
