#pragma once
// Everything the simulator can be configured with at start.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/time.hpp"
#include "sim/model/intraday_model.hpp"
#include "sim/model/stock_catalog.hpp"
#include "sim/server/faults.hpp"
#include "sim/services/kakao_service.hpp"
#include "sim/services/release_files.hpp"

namespace sim {

// The market-data API's rate-limit groups with the lower of the published
// figures, requests per second per client.
std::map<std::string, int> default_rate_limits();

struct SimConfig {
  int port = 0;  // 0: a free loopback port
  std::uint64_t seed = 1;
  double speed = 4;       // market minutes per real minute
  int start_minute = 45;  // market time at start, minutes after 09:00 (09:45)
  CatalogSize catalog;
  ModelSettings model;

  // Market-data API client credentials; empty ones are generated at start.
  std::string client_id;
  std::string client_secret;
  std::chrono::seconds token_lifetime{86'400};
  std::map<std::string, int> rate_limits = default_rate_limits();

  // The market-data stream: its own loopback port (0: a free one), and the
  // peer's limits.
  int stream_port = 0;
  std::chrono::milliseconds stream_idle_limit{180'000};  // nothing received: closed
  int stream_max_subscriptions = 100;                    // per connection
  int stream_declarations_per_second = 5;                // per connection
  int stream_connections_per_client = 2;                 // one more: `too-many`

  // Today's listing file appears at this KST hour; earlier requests get 404.
  int listing_publish_hour = 18;

  KakaoSettings kakao;  // an empty REST API key is generated at start
  ReleaseSettings release;
  FaultSettings faults;

  // The real clock: token expiry, rate limits, trade stamps, the listing's
  // "today" and the market clock's mapping all read it. Tests pass their own.
  base::Clock clock;

  // Called with "METHOD /path STATUS" after each answer (paths only: queries
  // and bodies may carry keys and tokens). Empty: no log.
  std::function<void(const std::string&)> request_log;
};

}  // namespace sim
