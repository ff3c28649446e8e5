#pragma once
// The state one simulator instance shares between its request handlers. Each
// part guards itself; the catalog and the model never change after start.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/stop_event.hpp"
#include "sim/model/market_clock.hpp"
#include "sim/model/market_data.hpp"
#include "sim/server/faults.hpp"
#include "sim/server/sim_config.hpp"
#include "sim/server/sim_stats.hpp"
#include "sim/services/api_tokens.hpp"
#include "sim/services/kakao_service.hpp"
#include "sim/services/listing_files.hpp"
#include "sim/services/rate_limiter.hpp"
#include "sim/services/release_files.hpp"

namespace sim {

// What the control routes ask of the stream server; it takes them on its next turn.
class StreamCommands {
 public:
  // Closes every stream connection, sending `server-shutdown` first if asked.
  void close_all(bool announce_shutdown) {
    std::lock_guard lock(mutex_);
    pending_ = pending_.value_or(false) || announce_shutdown;
  }
  // The pending close, if any: whether it announces the shutdown.
  std::optional<bool> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<bool> pending_;
};

struct SimContext {
  explicit SimContext(SimConfig cfg);

  int rate_limit_of(const std::string& group) const;
  void set_rate_limit(const std::string& group, int limit);

  const SimConfig config;  // with credentials and clock filled in
  base::StopEvent stopping;
  MarketClock clock;
  const StockCatalog catalog;
  const IntradayModel model;
  const MarketData market;
  ApiTokens tokens;
  RateLimiter limiter;
  FaultInjector faults;
  SimStats stats;
  KakaoService kakao;
  ReleaseFiles release;
  ListingFiles listings;
  StreamCommands stream_commands;

 private:
  mutable std::mutex limits_mutex_;
  std::map<std::string, int> rate_limits_;
};

}  // namespace sim
