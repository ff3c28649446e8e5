/*
 * Checks the text side of the market stream without opening a connection: writing declarations,
 * capping a set, reading frames, sorting error codes and splitting addresses. Frames come back as
 * a variant, so the tests check which alternative is held before taking it out; text that cannot
 * be used gives StreamIgnored, not an exception. Addresses come back as an optional that is empty
 * when the URL is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <variant>

#include "base/json.hpp"
#include "market/stream_frames.hpp"

namespace {

using market::StreamSet;

// Compared as exact text, so member order and the lack of spaces count too. The id comes first,
// then trades, then order books, with codes in the order given.
TEST(StreamDeclaration, IsTheWholeSetInOneArray) {
  EXPECT_EQ(market::declaration_text("req-1", {{"005930", "000660"}, {"005930"}}),
            R"([{"id":"req-1"},{"type":"trade:kr","codes":["005930","000660"]},)"
            R"({"type":"orderbook:kr","codes":["005930"]}])");
  // A channel without codes is left out (an empty list is malformed to the
  // server); nothing at all drops every subscription.
  EXPECT_EQ(market::declaration_text("req-2", {{"005930"}, {}}),
            R"([{"id":"req-2"},{"type":"trade:kr","codes":["005930"]}])");
  // The id entry goes as well: the text is an empty array, not an array holding only the id.
  EXPECT_EQ(market::declaration_text("req-3", {}), "[]");
}

TEST(StreamDeclaration, IsCappedAtTheSubscriptionLimitTradesFirst) {
  StreamSet set;
  for (int i = 0; i < 60; ++i) set.trade_codes.push_back(std::to_string(100000 + i));
  set.trade_codes.push_back("100000");  // a repeat takes no room
  set.book_codes = set.trade_codes;
  const StreamSet capped = market::capped_stream_set(set);
  // Trades are served first and keep all 60 distinct codes; order books get the 40 places left of
  // 100, which are 100000 to 100039. Had the repeated code counted, trades would hold 61 and order
  // books 39.
  EXPECT_EQ(capped.trade_codes.size(), 60u);
  EXPECT_EQ(capped.book_codes.size(), 40u);
  EXPECT_EQ(capped.size(), market::kMaxStreamSubscriptions);
  EXPECT_EQ(capped.book_codes.back(), "100039");
}

TEST(StreamFrames, ReadsWhatTheServerSends) {
  const auto trade = market::parse_stream_frame(
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"72000","volume":"120",)"
      R"("timestamp":"2026-10-13T09:30:42.120+09:00","currency":"KRW"}})");
  ASSERT_TRUE(std::holds_alternative<market::StreamTrade>(trade));
  const auto& t = std::get<market::StreamTrade>(trade);
  EXPECT_EQ(t.code, "005930");
  // Price and volume arrive as JSON strings and are turned into numbers, while the time stays the
  // text that was sent.
  EXPECT_EQ(t.price, 72000);
  EXPECT_EQ(t.volume, 120);
  EXPECT_EQ(t.time, "2026-10-13T09:30:42.120+09:00");
  EXPECT_EQ(t.data["price"], "72000");  // the record as sent, for the engine

  const auto book = market::parse_stream_frame(
      R"({"type":"message","topic":"orderbook:kr:005930","data":{"timestamp":null,)"
      R"("currency":"KRW","asks":[{"price":"72100","volume":"8500"}],)"
      R"("bids":[{"price":"72000","volume":"5200"}]}})");
  ASSERT_TRUE(std::holds_alternative<market::StreamBook>(book));
  // An order book may come with a null timestamp, which reads as an empty time. A trade lacking
  // its timestamp is ignored instead, as a later test shows.
  EXPECT_EQ(std::get<market::StreamBook>(book).time, "");
  EXPECT_EQ(std::get<market::StreamBook>(book).asks.size(), 1u);

  const auto ack = market::parse_stream_frame(
      R"({"type":"subscriptions","id":"req-1","subscribed":["trade:kr:005930"],)"
      R"("rejected":[{"target":"trade:kr:999999","code":"stock-not-found","message":"없음"}]})");
  // One acknowledgement carries both lists, so a rejected target does not undo the accepted ones.
  ASSERT_TRUE(std::holds_alternative<market::StreamAck>(ack));
  EXPECT_EQ(std::get<market::StreamAck>(ack).subscribed,
            std::vector<std::string>{"trade:kr:005930"});
  EXPECT_EQ(std::get<market::StreamAck>(ack).rejected.at(0).code, "stock-not-found");

  const auto fault = market::parse_stream_frame(
      R"({"type":"error","error":{"code":"rate-limit-exceeded","message":"slow down"},"id":"r"})");
  ASSERT_TRUE(std::holds_alternative<market::StreamFault>(fault));
  // In an error frame the code is nested inside "error", with the id beside it at the top level.
  EXPECT_EQ(std::get<market::StreamFault>(fault).code, "rate-limit-exceeded");

  EXPECT_TRUE(
      std::holds_alternative<market::StreamPong>(market::parse_stream_frame(R"({"type":"pong"})")));
}

TEST(StreamFrames, ATradeReadsTheSameHoweverItIsWritten) {
  const char* data =
      R"({"price":"72000","volume":"120","timestamp":"2026-10-13T09:30:42.120+09:00"})";
  const std::string server =
      std::string(R"({"type":"message","topic":"trade:kr:005930","data":)") + data + "}";
  const auto expected = std::get<market::StreamTrade>(market::parse_stream_frame(server));
  // The expected trade comes from the same parser as the cases, so its data is first tied to an
  // independent parse of the bare record.
  EXPECT_EQ(expected.data, base::parse_json(data));
  // The spellings vary in spacing, in the order of "type", "topic" and "data", and in whether a
  // member follows the data. One is the reference text itself.
  const std::string cases[] = {
      std::string(R"({ "type": "message", "topic": "trade:kr:005930", "data": )") + data + " }",
      std::string(R"({"topic":"trade:kr:005930","type":"message","data":)") + data + "}",
      std::string(R"({"type":"message","data":)") + data + R"(,"topic":"trade:kr:005930"})",
      std::string(R"({"type":"message","topic":"trade:kr:005930","data":)") + data + "}",
      std::string(R"({"type":"message","topic":"trade:kr:005930","data":)") + data +
          R"(,"sent":1})",
  };
  for (const auto& text : cases) {
    const auto frame = market::parse_stream_frame(text);
    ASSERT_TRUE(std::holds_alternative<market::StreamTrade>(frame)) << text;
    const auto& trade = std::get<market::StreamTrade>(frame);
    // The fields are compared as one tuple of references. A field added to StreamTrade must be
    // added to both lists, or a difference in it goes unnoticed.
    EXPECT_EQ(
        std::tie(trade.code, trade.price, trade.volume, trade.time, trade.data),
        std::tie(expected.code, expected.price, expected.volume, expected.time, expected.data))
        << text;
  }
  // Members past the plain form are kept as sent.
  const auto nested = market::parse_stream_frame(
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"72000","volume":"1",)"
      R"("timestamp":"2026-10-13T09:30:42+09:00","venue":{"id":"KRX","seq":{"n":1}},"odd":-1.5}})");
  ASSERT_TRUE(std::holds_alternative<market::StreamTrade>(nested));
  // The data ends only at its matching brace. Stopping at the first closing one would cut the
  // record right after "n":1.
  EXPECT_EQ(std::get<market::StreamTrade>(nested).data["venue"]["seq"]["n"], 1);
  EXPECT_EQ(std::get<market::StreamTrade>(nested).data["odd"], -1.5);
}

TEST(StreamFrames, IgnoresWhatDoesNotRead) {
  // Being well-formed is not enough: a price of 0 and a volume of -1 are numbers but out of range,
  // and data given as a string is not a record. One unreadable level spoils a whole order book,
  // and both sides must be present. Near the end, a good trade with one brace too many or too few
  // is ignored as well, so the reader has to check the end of the frame and not just the record.
  const char* cases[] = {
      "not json",
      "[1,2]",
      R"({"type":"message","topic":"trade:kr:005930"})",
      R"({"type":"message","topic":"quote:us:AAPL","data":{"price":"1","volume":"1","timestamp":"x"}})",
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"7만","volume":"1","timestamp":"2026-10-13T09:30:42+09:00"}})",
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"0","volume":"1","timestamp":"2026-10-13T09:30:42+09:00"}})",
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"72000","volume":"-1","timestamp":"2026-10-13T09:30:42+09:00"}})",
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"72000","volume":"1"}})",
      R"({"type":"message","topic":"orderbook:kr:005930","data":{"asks":[{"price":"x","volume":"1"}],"bids":[]}})",
      R"({"type":"message","topic":"orderbook:kr:005930","data":{"asks":[]}})",
      R"({"type":"surprise"})",
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"72000","volume":"1","timestamp":"2026-10-13T09:30:42+09:00"}}})",
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"72000","volume":"1","timestamp":"2026-10-13T09:30:42+09:00"})",
      R"({"type":"message","topic":"trade:kr:005930","data":"{}"})",
  };
  for (const char* text : cases)
    EXPECT_TRUE(std::holds_alternative<market::StreamIgnored>(market::parse_stream_frame(text)))
        << text;
}

TEST(StreamFrames, ErrorCodesAskWhatTheNotesSay) {
  using K = market::StreamErrorKind;
  // Four separate format complaints share one kind, and an unknown code becomes `other`. Codes
  // have to be matched whole: "too-many" and "too-many-topics" begin alike but give different
  // kinds.
  const std::pair<const char*, K> cases[] = {
      {"wrong-format", K::malformed},          {"no-type", K::malformed},
      {"invalid-type", K::malformed},          {"no-codes", K::malformed},
      {"too-many-topics", K::too_many_topics}, {"rate-limit-exceeded", K::rate_limited},
      {"server-shutdown", K::shutdown},        {"too-many", K::too_many},
      {"edge-blocked", K::edge_blocked},       {"something-new", K::other},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(market::stream_error_kind(code), kind) << code;
}

TEST(StreamAddress, TokenNeverCrossesANetworkInTheClear) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
  };
  // A missing wss port becomes 443 and a missing path becomes "/". A query stays in the target,
  // and IPv6 brackets are stripped from the host. The host is compared whole, so
  // 127.0.0.1.example.com does not count as loopback. User info, a port that is not a number, an
  // empty host and the https scheme are refused.
  const Case cases[] = {
      {"wss://openapi-ws.example.com/ws/v1", true, true, "openapi-ws.example.com", "443", "/ws/v1"},
      {"wss://h.example.com:8443", true, true, "h.example.com", "8443", "/"},
      {"ws://127.0.0.1:9001/ws/v1", true, false, "127.0.0.1", "9001", "/ws/v1"},
      {"ws://localhost:9001/ws/v1?x=1", true, false, "localhost", "9001", "/ws/v1?x=1"},
      {"ws://[::1]:9001/ws/v1", true, false, "::1", "9001", "/ws/v1"},
      {"ws://192.168.0.10:9001/ws/v1", false, false, "", "", ""},
      {"ws://openapi-ws.example.com/ws/v1", false, false, "", "", ""},
      {"ws://127.0.0.1.example.com/ws/v1", false, false, "", "", ""},
      {"https://openapi.example.com", false, false, "", "", ""},
      {"wss://user@h.example.com/", false, false, "", "", ""},
      {"wss://h.example.com:port/", false, false, "", "", ""},
      {"wss:///ws/v1", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto address = market::parse_stream_address(c.url);
    ASSERT_EQ(address.has_value(), c.ok) << c.url;
    // Refused rows end here: there is no address to read, and their blank fields are only fillers.
    if (!address) continue;
    EXPECT_EQ(address->tls, c.tls) << c.url;
    EXPECT_EQ(address->host, c.host) << c.url;
    EXPECT_EQ(address->port, c.port) << c.url;
    EXPECT_EQ(address->target, c.target) << c.url;
  }
}

}  // namespace
