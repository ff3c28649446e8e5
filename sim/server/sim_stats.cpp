/*
 * Keeps the counters behind one mutex and hands them out as a copy, so a reader can look things up
 * or build JSON without holding up the request handlers.
 */
#include "sim/server/sim_stats.hpp"

namespace sim {

std::size_t StatsSnapshot::requests_of(std::string_view group) const {
  const auto it = requests.find(std::string(group));
  return it == requests.end() ? 0 : it->second;
}

base::Json StatsSnapshot::to_json() const {
  base::Json j = base::Json::object();
  // Created up front so that the key holds an empty object when nothing was counted.
  j["requests"] = base::Json::object();
  for (const auto& [g, n] : requests) j["requests"][g] = n;
  j["total_requests"] = total_requests;
  j["rate_limited"] = rate_limited;
  j["faults"] = base::Json::object();
  for (const auto& [k, n] : faults) j["faults"][k] = n;
  j["connections_opened"] = connections_opened;
  j["stream"] = {{"connections", stream.connections},
                 {"refused", stream.refused},
                 {"open", stream.open},
                 {"declarations", stream.declarations},
                 {"trade_frames", stream.trade_frames},
                 {"book_frames", stream.book_frames},
                 {"dropped_frames", stream.dropped_frames}};
  return j;
}

void SimStats::count_request(std::string_view group, const std::string& remote_addr,
                             int remote_port) {
  std::lock_guard lock(mutex_);
  ++counts_.requests[std::string(group)];
  ++counts_.total_requests;
  // A keep-alive connection that sends five requests has one address and port pair, so it adds one
  // here.
  if (peers_.emplace(remote_addr, remote_port).second) ++counts_.connections_opened;
}

void SimStats::count_rate_limited() {
  std::lock_guard lock(mutex_);
  ++counts_.rate_limited;
}

void SimStats::count_fault(std::string_view kind) {
  std::lock_guard lock(mutex_);
  ++counts_.faults[std::string(kind)];
}

StatsSnapshot SimStats::snapshot() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void SimStats::reset() {
  std::lock_guard lock(mutex_);
  // Sessions still open will subtract themselves when they close; starting from zero would wrap
  // the unsigned count.
  const std::size_t open = counts_.stream.open;
  counts_ = {};
  counts_.stream.open = open;
  // A connection that outlives the reset is counted again at its next request.
  peers_.clear();
}

}  // namespace sim
