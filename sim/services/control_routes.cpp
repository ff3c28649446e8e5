// The simulator's own routes under /sim: counters, faults, recorded Kakao
// messages, the market clock, a view of the scripted stocks, and closing the
// stream's connections.
#include <cmath>

#include "base/time.hpp"
#include "sim/server/request_params.hpp"
#include "sim/services/api_envelope.hpp"
#include "sim/services/routes.hpp"

namespace sim {
namespace {

using base::Json;
using httplib::Request;
using httplib::Response;

// The error is a plain string here, not the object with requestId and code that reply_api_error
// builds. Returning void lets a handler refuse and leave in one statement.
void bad_request(Response& res, const std::string& why) {
  reply_json(res, {{"error", why}}, 400);
}

// The JSON of a control request: the raw body (curl -d '{...}'), or else the
// form field "json" (what a form-posting client sends). Throws when neither parses.
Json json_body(const Request& req) {
  try {
    return base::parse_json(req.body);
  } catch (const std::exception&) {
    const std::string field = first_value(form_fields(req), "json");
    // With no form field to try, the bare throw passes on the parse error of the raw body. A field
    // that is present but malformed throws its own error from the parse below.
    if (field.empty()) throw;
    return base::parse_json(field);
  }
}

Json clock_json(const SimContext& c) {
  const MarketMinute m = c.clock.last_complete_minute();
  Json j = Json::object();
  j["market_time"] = base::format_kst_iso(base::from_kst_wall(c.clock.market_wall()));
  j["last_bar"] = minute_stamp(m);
  j["speed"] = c.clock.speed();
  j["seed"] = c.config.seed;
  return j;
}

Json market_json(const SimContext& c) {
  // The minute is read once, before the loop, so the prices, phases and episodes of the listed
  // stocks all belong to the same bar even if the clock runs on meanwhile.
  const MarketMinute m = c.clock.last_complete_minute();
  Json stocks = Json::array();
  for (const StockProfile* s : c.catalog.scripted()) {
    const MinuteBar bar = c.model.bar(*s, m);
    const EpisodeRef ep = c.model.episode_of(*s, m);
    Json j = Json::object();
    j["code"] = s->code;
    j["name"] = s->name;
    j["market"] = s->market;
    j["price"] = bar.close;
    j["phase"] = phase_name(bar.phase);
    j["episode_minute"] = bar.episode_minute;
    j["outcome"] = ep.shape.runs ? "run" : "fall";
    j["next_entry_window"] = minute_stamp(c.model.next_hold_start(*s, m));
    j["overheated"] = s->overheated;
    stocks.push_back(std::move(j));
  }
  // The answer starts as the clock's own object and gains the stock list, so a field added to
  // clock_json shows up in this view too.
  Json out = clock_json(c);
  out["scripted_stocks"] = std::move(stocks);
  return out;
}

// {"market_time": ISO 8601 in a session, "advance_minutes": n, "speed": x}, each optional,
// applied in that order.
void set_clock(SimContext& c, const Request& req, Response& res) {
  Json body;
  try {
    body = json_body(req);
  } catch (const std::exception&) {
    return bad_request(res, "a JSON object is expected");
  }
  // An array or a bare number parses as JSON but has no named fields, so it must stop here, before
  // the lookups below. An empty object passes, changes nothing and gets the present clock back.
  if (!body.is_object()) return bad_request(res, "a JSON object is expected");
  if (body.contains("market_time")) {
    // A value that is not a string becomes nullopt, as does a time outside the session in the next
    // step, so one test on the minute covers these refusals.
    const auto parsed = body["market_time"].is_string()
                            ? base::parse_iso8601(body["market_time"].get<std::string>())
                            : std::nullopt;
    const auto minute =
        parsed ? minute_of_wall(base::to_kst_wall(parsed->instant())) : std::nullopt;
    if (!minute)
      return bad_request(res, "market_time: a weekday time from 09:00 to 15:29 KST is expected");
    const auto wall = base::to_kst_wall(parsed->instant());
    // The seconds within the minute are kept as a fraction. For 10:00:30, wall is 30 seconds past
    // the start of its minute, so the clock is set to the minute of 10:00 plus 0.5.
    const double seconds = std::chrono::duration<double>(wall - wall_of_minute(*minute)).count();
    c.clock.set_minute(static_cast<double>(*minute) + seconds / 60.0);
  }
  if (body.contains("advance_minutes")) {
    if (!body["advance_minutes"].is_number() || body["advance_minutes"].get<double>() < 0)
      return bad_request(res, "advance_minutes: a number of at least 0 is expected");
    // The advance counts from the time set just above when both fields are sent: 10:00 with an
    // advance of 5 moves on from 10:00, not from where the clock stood before the request.
    c.clock.advance(body["advance_minutes"].get<double>());
  }
  if (body.contains("speed")) {
    // Zero is accepted as a speed; only negative numbers and values that are not numbers are
    // refused.
    if (!body["speed"].is_number() || !(body["speed"].get<double>() >= 0))
      return bad_request(res, "speed: a number of at least 0 is expected");
    c.clock.set_speed(body["speed"].get<double>());
  }
  reply_json(res, clock_json(c));
}

}  // namespace

// The handlers hold the context by reference, so it must outlive the server they are registered
// on.
void add_control_routes(httplib::Server& server, SimContext& c) {
  server.Get("/sim/stats", [&c](const Request&, Response& res) {
    reply_json(res, c.stats.snapshot().to_json());
  });
  server.Post("/sim/stats/reset", [&c](const Request&, Response& res) {
    c.stats.reset();
    reply_json(res, c.stats.snapshot().to_json());
  });
  server.Get("/sim/faults", [&c](const Request&, Response& res) {
    reply_json(res, to_json(c.faults.settings()));
  });
  server.Post("/sim/faults", [&c](const Request& req, Response& res) {
    try {
      // The patch is worked out in full before set is called. When the body does not parse or
      // patched throws, the faults in force stay as they were and the exception's text becomes the
      // answer.
      c.faults.set(patched(c.faults.settings(), json_body(req)));
    } catch (const std::exception& e) {
      return bad_request(res, e.what());
    }
    reply_json(res, to_json(c.faults.settings()));
  });
  // {"shutdown": true}: every stream connection gets `server-shutdown`, then is
  // closed; without it (or false) they are closed with no word.
  server.Post("/sim/stream/close", [&c](const Request& req, Response& res) {
    bool announce = false;
    // An empty body is a valid request and means closing without an announcement, so it must not
    // reach json_body, whose parse would fail on it.
    if (!req.body.empty()) {
      Json body;
      try {
        body = json_body(req);
      } catch (const std::exception&) {
        return bad_request(res, "a JSON object is expected");
      }
      // The end iterator stands for two cases here: a body that is no object, which the next test
      // refuses, and an object without the key, which is allowed and leaves announce false.
      const auto it = body.is_object() ? body.find("shutdown") : body.end();
      if (!body.is_object() || (it != body.end() && !it->is_boolean()))
        return bad_request(res, "shutdown: true or false is expected");
      announce = it != body.end() && it->get<bool>();
    }
    c.stream_commands.close_all(announce);
    reply_json(res, {{"closing", c.stats.snapshot().stream.open}, {"shutdown", announce}});
  });
  server.Get("/sim/messages", [&c](const Request&, Response& res) {
    Json list = Json::array();
    for (const auto& m : c.kakao.messages()) list.push_back(to_json(m));
    reply_json(res, {{"messages", std::move(list)}});
  });
  server.Post("/sim/messages/clear", [&c](const Request&, Response& res) {
    c.kakao.clear_messages();
    reply_json(res, {{"messages", Json::array()}});
  });
  server.Get("/sim/kakao",
             [&c](const Request&, Response& res) { reply_json(res, c.kakao.quota().to_json()); });
  // {"daily_quota": n}: the messages a KST day that send-to-me accepts from now on.
  server.Post("/sim/kakao", [&c](const Request& req, Response& res) {
    Json body;
    try {
      body = json_body(req);
    } catch (const std::exception&) {
      return bad_request(res, "a JSON object is expected");
    }
    // Unlike the shutdown flag, this field is required, so a body that is no object and an object
    // without the key may share the end iterator and the same refusal.
    const auto it = body.is_object() ? body.find("daily_quota") : body.end();
    // The range is tested on the long long, before the cast to int below, so a huge number is
    // refused and not narrowed into a small one. Both 0 and 1000000 are accepted; 5.0 is not,
    // since it is a floating-point number in JSON.
    if (it == body.end() || !it->is_number_integer() || it->get<long long>() < 0 ||
        it->get<long long>() > 1'000'000)
      return bad_request(res, "daily_quota: a whole number from 0 to 1000000 is expected");
    c.kakao.set_daily_quota(static_cast<int>(it->get<long long>()));
    reply_json(res, c.kakao.quota().to_json());
  });
  server.Get("/sim/clock", [&c](const Request&, Response& res) { reply_json(res, clock_json(c)); });
  server.Post("/sim/clock", [&c](const Request& req, Response& res) { set_clock(c, req, res); });
  server.Get("/sim/market",
             [&c](const Request&, Response& res) { reply_json(res, market_json(c)); });
}

}  // namespace sim
