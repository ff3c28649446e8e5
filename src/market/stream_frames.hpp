#pragma once
// The market-data stream's wire, apart from the socket: the declaration the
// client sends (one JSON array that is the whole subscription set), the frames
// the server sends (acknowledgements, trades, order books, errors, pongs), and
// what each error code asks of the client. Kept free of the WebSocket library
// so that the rules can be read and tested without a connection.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace market {

inline constexpr std::string_view kTradeChannel = "trade:kr";
inline constexpr std::string_view kBookChannel = "orderbook:kr";
// Subscriptions one connection may hold (one channel and one code each).
inline constexpr std::size_t kMaxStreamSubscriptions = 100;
// The keep-alive frame: plain text, not JSON.
inline constexpr std::string_view kStreamPing = "PING";
// Frames longer than this are not read (a 10-level order book is about 1 KB).
inline constexpr std::size_t kMaxStreamFrameBytes = 1u << 20;

// A trade as streamed. `data` is the record as sent (the same members as an
// item of the REST trades answer), so it passes to the engine unchanged.
struct StreamTrade {
  std::string code;
  double price = 0;
  double volume = 0;
  std::string time;  // ISO 8601 as sent
  base::Json data;
};

// An order book as streamed; `data` has the members of the REST order book.
struct StreamBook {
  std::string code;
  std::string time;  // empty when the server sent null
  base::Json asks;
  base::Json bids;
  base::Json data;
};

struct StreamRejection {
  std::string target;  // "trade:kr:999999"
  std::string code;    // "stock-not-found"
  std::string message;
};

struct StreamAck {
  std::string id;
  std::vector<std::string> subscribed;  // "trade:kr:005930", ...
  std::vector<StreamRejection> rejected;
};

struct StreamFault {
  std::string code;
  std::string message;
  std::string id;
};

struct StreamPong {};

// Anything else: unknown types, malformed JSON, data frames whose members do
// not read. Ignored by the client.
struct StreamIgnored {};

using StreamFrame =
    std::variant<StreamIgnored, StreamTrade, StreamBook, StreamAck, StreamFault, StreamPong>;

// One text frame as the server sent it. Never throws.
StreamFrame parse_stream_frame(std::string_view text);

// "trade:kr:005930"
std::string stream_topic(std::string_view channel, std::string_view code);
// The channel and code of a topic, when it is one of the two this client uses.
std::optional<std::pair<std::string, std::string>> split_stream_topic(std::string_view topic);

// The set to declare, in order, cut at kMaxStreamSubscriptions: every trade
// code first (held codes should lead that list), then the order books.
struct StreamSet {
  std::vector<std::string> trade_codes;
  std::vector<std::string> book_codes;
  bool operator==(const StreamSet&) const = default;
  std::size_t size() const { return trade_codes.size() + book_codes.size(); }
};
StreamSet capped_stream_set(StreamSet set);

// The declaration of `set` (already capped): the id element first, then one
// element per channel that has codes. The empty set is `[]`, which drops every
// subscription.
std::string declaration_text(std::string_view id, const StreamSet& set);

// What an error frame asks of the client.
enum class StreamErrorKind {
  malformed,        // our declaration was malformed: never send it again
  too_many_topics,  // over the subscription cap: declare fewer
  rate_limited,     // over 5 declarations a second: declare again about 1 s later
  shutdown,         // the server closes now: reconnect and declare again
  too_many,         // the account's connections are all held elsewhere: wait long
  edge_blocked,     // blocked at the edge (IP allow-list): retrying does not help
  other,
};
StreamErrorKind stream_error_kind(std::string_view code);

// A ws:// or wss:// address taken apart. Absent for anything else, and for
// ws:// to a host that is not loopback: the handshake carries the bearer
// token, which must not cross a network in the clear.
struct StreamAddress {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path and query, at least "/"
};
std::optional<StreamAddress> parse_stream_address(std::string_view url);

}  // namespace market
