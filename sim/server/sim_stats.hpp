#pragma once
// Counters for tests and benchmarks: requests per rate-limit group (and per
// service for the non-market routes), answers refused by the rate limits,
// injected faults, and connections opened (distinct client ports).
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

  std::size_t requests_of(std::string_view group) const;
  base::Json to_json() const;
};

class SimStats {
 public:
  void count_request(std::string_view group, const std::string& remote_addr, int remote_port);
  void count_rate_limited();
  void count_fault(std::string_view kind);
  StatsSnapshot snapshot() const;
  void reset();

 private:
  mutable std::mutex mutex_;
  StatsSnapshot counts_;
  std::set<std::pair<std::string, int>> peers_;
};

}  // namespace sim
