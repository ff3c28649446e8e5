/*
 * Turns the server's text frames into typed values and builds the text that declares
 * subscriptions, with no socket and no state kept between calls. A frame goes through
 * parse_stream_frame(), which first tries a short way for the common data frame and otherwise
 * parses the whole text; both end in data_frame(), so a trade or a book meets the same checks
 * either way. Malformed or unknown input gives StreamIgnored or an empty optional, not an
 * exception raised here. The remaining functions split topics, cap a set, sort error codes and
 * take a stream address apart.
 */
#include "market/stream_frames.hpp"

#include <algorithm>
#include <cmath>

#include "base/http_client.hpp"
#include "base/numbers.hpp"

namespace market {
namespace {

// A missing member and one of another type both give an empty string, so callers cannot tell these
// from a member that is really empty.
std::string string_member(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> string_list(const base::Json& object, const char* key) {
  std::vector<std::string> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// A finite number that is not negative, as numeric text or a JSON number.
std::optional<double> amount(const base::Json& object, const char* key) {
  // Whatever number_member throws becomes an absent value, so that a bad number costs one frame
  // and does not unwind into the stream's handlers.
  try {
    const double value = base::number_member(object, key);
    if (std::isfinite(value) && value >= 0) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A single bad level rejects the whole list. An empty array passes, so a book with nothing on one
// side is still a book.
bool levels_read(const base::Json& levels) {
  if (!levels.is_array()) return false;
  for (const auto& level : levels)
    if (!level.is_object() || !amount(level, "price") || !amount(level, "volume")) return false;
  return true;
}

// `data` may be null, for a frame without that member. On success its content is moved into the
// result, so the caller must not use it afterwards.
StreamFrame data_frame(std::string_view topic_text, base::Json* data) {
  const auto topic = split_stream_topic(topic_text);
  if (!topic || !data || !data->is_object()) return StreamIgnored{};
  if (topic->first == kTradeChannel) {
    const auto price = amount(*data, "price");
    const auto volume = amount(*data, "volume");
    const std::string time = string_member(*data, "timestamp");
    // A trade needs a price above zero and a timestamp, while a volume of zero is accepted. A book
    // below is kept even when its timestamp is missing.
    if (!price || *price <= 0 || !volume || time.empty()) return StreamIgnored{};
    return StreamTrade{topic->second, *price, *volume, time, std::move(*data)};
  }
  const auto asks = data->find("asks");
  const auto bids = data->find("bids");
  if (asks == data->end() || bids == data->end() || !levels_read(*asks) || !levels_read(*bids))
    return StreamIgnored{};
  // Left to right: the levels are copied before the data is taken.
  return StreamBook{topic->second, string_member(*data, "timestamp"), *asks, *bids,
                    std::move(*data)};
}

// A data frame as the server writes it, {"type":"message","topic":"…","data":{…}}
// with a plain data object (a trade, a thousand times a second): the data is
// read alone, with no frame built around it. Absent for any other text, which
// is read whole; either way the frame's reading is the same.
std::optional<StreamFrame> written_data_frame(std::string_view text) {
  constexpr std::string_view kHead = R"({"type":"message","topic":")";
  constexpr std::string_view kData = R"(","data":)";
  if (!text.starts_with(kHead) || !text.ends_with('}')) return std::nullopt;
  // The first quote after the head closes the topic, and kData begins with that same quote. For
  // {"type":"message","topic":"trade:kr:005930","data":{…}} the topic is trade:kr:005930.
  const std::size_t end = text.find('"', kHead.size());
  if (end == std::string_view::npos || text.substr(end, kData.size()) != kData) return std::nullopt;
  const std::string_view topic = text.substr(kHead.size(), end - kHead.size());
  // The topic is used as raw text here, so one with a backslash, which may begin an escape, is
  // left to the full parser, as are control and non-ASCII bytes. Where char is signed, the latter
  // are negative and fail the first comparison.
  if (std::any_of(topic.begin(), topic.end(),
                  [](char c) { return c < 0x20 || c > 0x7e || c == '\\'; }))
    return std::nullopt;
  const std::size_t from = end + kData.size();
  // Leaves off the last character, the frame's own closing brace: from "data":{"a":1}} it passes
  // {"a":1}. The length cannot wrap, because kData ends in a colon and so the final brace lies at
  // or after `from`.
  auto data = base::parse_plain_object(text.substr(from, text.size() - 1 - from));
  if (!data) return std::nullopt;
  return data_frame(topic, &*data);
}

}  // namespace

StreamFrame parse_stream_frame(std::string_view text) {
  // Checked before any parsing, so an oversized text costs nothing more.
  if (text.size() > kMaxStreamFrameBytes) return StreamIgnored{};
  if (auto frame = written_data_frame(text)) return std::move(*frame);
  auto parsed = base::parse_plain_object(text);
  if (!parsed) parsed = base::try_parse_json(text);
  if (!parsed || !parsed->is_object()) return StreamIgnored{};
  base::Json& frame = *parsed;
  const std::string type = string_member(frame, "type");
  if (type == "message") {
    const auto data = frame.find("data");
    return data_frame(string_member(frame, "topic"), data != frame.end() ? &*data : nullptr);
  }
  if (type == "pong") return StreamPong{};
  if (type == "subscriptions") {
    // An acknowledgement without a usable `subscribed` list reads as an empty set, and a rejected
    // entry with missing members keeps empty strings for them.
    StreamAck ack{string_member(frame, "id"), string_list(frame, "subscribed"), {}};
    const auto rejected = frame.find("rejected");
    if (rejected != frame.end() && rejected->is_array())
      for (const auto& item : *rejected)
        if (item.is_object())
          ack.rejected.push_back({string_member(item, "target"), string_member(item, "code"),
                                  string_member(item, "message")});
    return ack;
  }
  // An error frame without an error object is still reported, with an empty code, which
  // stream_error_kind() sorts as `other`.
  if (type == "error") {
    StreamFault fault;
    fault.id = string_member(frame, "id");
    const auto error = frame.find("error");
    if (error != frame.end() && error->is_object()) {
      fault.code = string_member(*error, "code");
      fault.message = string_member(*error, "message");
    }
    return fault;
  }
  return StreamIgnored{};
}

std::string stream_topic(std::string_view channel, std::string_view code) {
  std::string out(channel);
  out += ':';
  out += code;
  return out;
}

std::optional<std::pair<std::string, std::string>> split_stream_topic(std::string_view topic) {
  for (std::string_view channel : {kTradeChannel, kBookChannel}) {
    // Requires the colon right after the channel and at least one character behind it. Further
    // colons stay in the code part.
    if (topic.size() > channel.size() + 1 && topic.substr(0, channel.size()) == channel &&
        topic[channel.size()] == ':')
      return std::pair{std::string(channel), std::string(topic.substr(channel.size() + 1))};
  }
  return std::nullopt;
}

// Trades come first: books get the room that is left, none if the trades fill the limit, and
// entries at the end are the ones cut. Duplicates and empty codes go before the cut, so they take
// no places; a code in both lists counts twice.
StreamSet capped_stream_set(StreamSet set) {
  const auto dedupe = [](std::vector<std::string>& codes) {
    std::vector<std::string> out;
    for (auto& code : codes)
      if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end())
        out.push_back(std::move(code));
    codes = std::move(out);
  };
  dedupe(set.trade_codes);
  dedupe(set.book_codes);
  if (set.trade_codes.size() > kMaxStreamSubscriptions)
    set.trade_codes.resize(kMaxStreamSubscriptions);
  const std::size_t room = kMaxStreamSubscriptions - set.trade_codes.size();
  if (set.book_codes.size() > room) set.book_codes.resize(room);
  return set;
}

std::string declaration_text(std::string_view id, const StreamSet& set) {
  // An empty set is a bare empty array, without the id element that opens the other declarations.
  if (set.size() == 0) return "[]";
  base::Json declaration = base::Json::array();
  declaration.push_back({{"id", std::string(id)}});
  const auto element = [&](std::string_view channel, const std::vector<std::string>& codes) {
    if (codes.empty()) return;
    base::Json item;
    item["type"] = std::string(channel);
    item["codes"] = codes;
    declaration.push_back(std::move(item));
  };
  element(kTradeChannel, set.trade_codes);
  element(kBookChannel, set.book_codes);
  return base::dump_json(declaration, -1);
}

// Codes must match exactly. An unknown or empty one gives `other`, on which the client takes no
// action of its own.
StreamErrorKind stream_error_kind(std::string_view code) {
  if (code == "wrong-format" || code == "no-type" || code == "invalid-type" || code == "no-codes")
    return StreamErrorKind::malformed;
  if (code == "too-many-topics") return StreamErrorKind::too_many_topics;
  if (code == "rate-limit-exceeded") return StreamErrorKind::rate_limited;
  if (code == "server-shutdown") return StreamErrorKind::shutdown;
  if (code == "too-many") return StreamErrorKind::too_many;
  if (code == "edge-blocked") return StreamErrorKind::edge_blocked;
  return StreamErrorKind::other;
}

std::optional<StreamAddress> parse_stream_address(std::string_view url) {
  StreamAddress out;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    out.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.target.front() == '?') out.target.insert(0, "/");
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  if (authority.front() == '[') {  // [::1]:port
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      out.port = std::string(after.substr(1));
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
  }
  if (out.host.empty()) return std::nullopt;
  // Covers both an address without a port and one that ends in a bare colon.
  if (out.port.empty()) out.port = out.tls ? "443" : "80";
  // Digits alone: the resolver this goes to would also take service names.
  for (char c : out.port)
    if (c < '0' || c > '9') return std::nullopt;
  // Tested last, on the host without its brackets, so that [::1] is compared as ::1.
  if (!out.tls && !base::is_loopback_host(out.host)) return std::nullopt;
  return out;
}

}  // namespace market
