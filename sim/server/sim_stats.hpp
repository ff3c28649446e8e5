#pragma once
// Counters for tests and benchmarks: requests per rate-limit group (and per
// service for the non-market routes), answers refused by the rate limits,
// injected faults, connections opened (distinct client ports), and the
// stream's connections, declarations and frames.
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace sim {

struct StatsSnapshot {
  std::map<std::string, std::size_t> requests;  // group -> count
  std::size_t total_requests = 0;
  std::size_t rate_limited = 0;
  std::map<std::string, std::size_t> faults;  // "5xx", "429", "malformed", "drop", "timeout"
  std::size_t connections_opened = 0;

  struct StreamCounts {
    std::size_t connections = 0;  // upgraded, within the connection limit
    std::size_t refused = 0;      // handshakes answered 401/403, and `too-many` connections
    std::size_t open = 0;         // at the moment (not cleared by reset)
    std::size_t declarations = 0;
    std::size_t trade_frames = 0;  // sent
    std::size_t book_frames = 0;   // sent
    std::size_t dropped_frames = 0;
  } stream;

  std::size_t requests_of(std::string_view group) const;
  base::Json to_json() const;
};

class SimStats {
 public:
  void count_request(std::string_view group, const std::string& remote_addr, int remote_port);
  void count_rate_limited();
  void count_fault(std::string_view kind);
  // Adds to the stream's counters under the stats' lock.
  template <class F>
  void count_stream(F&& change) {
    std::lock_guard lock(mutex_);
    change(counts_.stream);
  }
  StatsSnapshot snapshot() const;
  void reset();

 private:
  mutable std::mutex mutex_;
  StatsSnapshot counts_;
  std::set<std::pair<std::string, int>> peers_;
};

}  // namespace sim
