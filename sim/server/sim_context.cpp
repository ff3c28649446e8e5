/*
 * Fills the gaps in the given configuration, rejects impossible times, and builds the shared parts
 * from the result. The config member is initialized first because the clock, the tokens and the
 * other parts read it. Rate limits are copied out of the constant configuration into a map behind
 * a mutex, so they can change while requests run.
 */
#include "sim/server/sim_context.hpp"

#include <stdexcept>

#include "base/random.hpp"

namespace sim {
namespace {

SimConfig completed(SimConfig c) {
  if (!c.clock) c.clock = base::system_now;
  // Credentials are made up at every start unless given, so no fixed key is built in.
  if (c.client_id.empty()) c.client_id = "sim-" + base::to_hex(base::secure_random_bytes(8));
  if (c.client_secret.empty()) c.client_secret = base::to_hex(base::secure_random_bytes(16));
  if (c.kakao.rest_api_key.empty())
    c.kakao.rest_api_key = base::to_hex(base::secure_random_bytes(16));
  // Minute 0 is 09:00, so the default 45 starts at 09:45.
  if (c.start_minute < 0 || c.start_minute >= kSessionMinutes)
    throw std::invalid_argument("the start time must lie between 09:00 and 15:29");
  if (c.listing_publish_hour < 0 || c.listing_publish_hour > 24)
    throw std::invalid_argument("the listing publish hour must lie between 0 and 24");
  return c;
}

// Needs a configuration whose clock is already filled in. On a day without trading the market
// starts on the latest trading day before it.
double start_minute_of(const SimConfig& c) {
  const Date day = trading_day_on_or_before(kst_date(c.clock()));
  return static_cast<double>(first_minute_of(day) + c.start_minute);
}

}  // namespace

SimContext::SimContext(SimConfig cfg)
    : config(completed(std::move(cfg))),
      clock(config.clock, config.speed, start_minute_of(config)),
      catalog(config.seed, config.catalog, config.model.episode_period),
      model(config.seed, config.model),
      market(catalog, model, clock, config.seed),
      tokens(config.clock, config.token_lifetime),
      limiter(config.clock),
      faults(config.seed, config.faults),
      kakao(config.clock, config.kakao),
      release(config.release, config.seed),
      listings(catalog, config.seed, config.listing_publish_hour),
      rate_limits_(config.rate_limits) {}

// Returns 0 for a group that has no entry.
int SimContext::rate_limit_of(const std::string& group) const {
  std::lock_guard lock(limits_mutex_);
  const auto it = rate_limits_.find(group);
  return it == rate_limits_.end() ? 0 : it->second;
}

// Adds the group if it is new; the next rate_limit_of call sees the change.
void SimContext::set_rate_limit(const std::string& group, int limit) {
  std::lock_guard lock(limits_mutex_);
  rate_limits_[group] = limit;
}

}  // namespace sim
