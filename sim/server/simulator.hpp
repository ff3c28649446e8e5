#pragma once
// The market simulator: one HTTP server on a loopback port that plays the
// market-data API, the listing host, Kakao and the maker's web server, over a
// seeded synthetic market, and the market-data stream on a second loopback
// port (where the build has it). Tests start it in-process; moru-sim runs it alone.
//
//   sim::Simulator simulator;                 // listening when constructed
//   base::set_endpoints(simulator.endpoints());
//   ... simulator.stats().connections_opened, simulator.kakao_messages() ...
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/endpoints.hpp"
#include "sim/server/sim_config.hpp"
#include "sim/server/sim_context.hpp"

namespace sim {

class StreamServer;

class Simulator {
 public:
  explicit Simulator(SimConfig config = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const { return port_; }
  // "ws://127.0.0.1:<port>/ws/v1"; empty in a build without the stream.
  std::string stream_url() const;
  // Every outside address pointed at this simulator.
  base::Endpoints endpoints() const;

  const std::string& client_id() const { return context_.config.client_id; }
  const std::string& client_secret() const { return context_.config.client_secret; }
  const std::string& kakao_rest_api_key() const { return context_.config.kakao.rest_api_key; }
  const SimConfig& config() const { return context_.config; }

  std::vector<KakaoMessage> kakao_messages() const { return context_.kakao.messages(); }
  void clear_kakao_messages() { context_.kakao.clear_messages(); }
  KakaoQuota kakao_quota() const { return context_.kakao.quota(); }
  void set_kakao_daily_quota(int quota) { context_.kakao.set_daily_quota(quota); }

  // Builds the release archive now rather than at the first manifest request:
  // under a sanitizer that takes seconds, longer than the program's update
  // check waits for the manifest.
  void prepare_release() { context_.release.archive(); }

  StatsSnapshot stats() const { return context_.stats.snapshot(); }
  void reset_stats() { context_.stats.reset(); }

  FaultSettings faults() const { return context_.faults.settings(); }
  void set_faults(FaultSettings faults) { context_.faults.set(std::move(faults)); }
  // Closes every stream connection at the stream's next turn (within ~20 ms),
  // after an error `server-shutdown` if `announce`. The faults that last
  // (dropped frames, a stall, blocked at the edge) are among set_faults().
  void close_stream_connections(bool announce) { context_.stream_commands.close_all(announce); }
  void set_rate_limit(const std::string& group, int per_second) {
    context_.set_rate_limit(group, per_second);
  }

  MarketClock& clock() { return context_.clock; }
  // Puts the market at a KST wall time inside a session; throws std::invalid_argument otherwise.
  void set_market_time(base::WallTime kst);

  const StockCatalog& catalog() const { return context_.catalog; }
  const IntradayModel& model() const { return context_.model; }
  const MarketData& market() const { return context_.market; }

  // Stops listening and returns at once; idempotent. Requests arriving on a
  // connection that was open before are refused by dropping it; a hanging
  // answer is cut short. The calling thread's own connection is closed.
  void stop();

 private:
  struct Core;  // the server and its state, kept alive while a worker still needs them
  std::shared_ptr<Core> core_;
  SimContext& context_;
  std::thread thread_;
  std::atomic<bool> listening_done_{false};
  int port_ = 0;
  std::unique_ptr<StreamServer> stream_;
};

}  // namespace sim
