#pragma once
// Faults on request: added latency, a share of failing answers (server
// errors, 429, malformed JSON, connections dropped mid-answer) and requests
// that hang past the client's time-out. Settable at start and at run time.
// Decisions come from a seeded stream, so a run with the same request order
// meets the same faults.
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "sim/model/seeded_random.hpp"

namespace sim {

enum class Service { Api, Listing, Kakao, Maker };
enum class FailureKind { ServerError, TooManyRequests, MalformedJson, DroppedConnection };

std::string_view service_name(Service s);
std::string_view failure_name(FailureKind k);  // "5xx", "429", "malformed", "drop"

struct FaultSettings {
  int latency_ms = 0;    // added to every answer
  double fail_rate = 0;  // share of answers replaced by a failure
  std::vector<FailureKind> fail_kinds = {FailureKind::ServerError, FailureKind::TooManyRequests,
                                         FailureKind::MalformedJson,
                                         FailureKind::DroppedConnection};
  double timeout_rate = 0;  // share of requests that hang, then lose their connection
  int hang_ms = 15'000;     // longer than the program's 10-second time-out
  std::set<Service> services = {Service::Api, Service::Listing, Service::Kakao, Service::Maker};

  // The market-data stream (its frames also wait latency_ms while `services` has api).
  double stream_drop_rate = 0;       // share of trade and order-book frames never sent
  bool stream_stall = false;         // connections stay open and get nothing at all
  bool stream_edge_blocked = false;  // handshakes answer 403; open connections are closed
};

// {"latency_ms", "fail_rate", "fail_kinds", "timeout_rate", "hang_ms", "services",
//  "stream_drop_rate", "stream_stall", "stream_edge_blocked"}
base::Json to_json(const FaultSettings& f);
// `settings` with the members present in `patch` replaced; throws
// std::invalid_argument naming the member for a bad value or an unknown member.
FaultSettings patched(FaultSettings settings, const base::Json& patch);

struct FaultDecision {
  std::chrono::milliseconds latency{0};
  bool hang = false;
  std::chrono::milliseconds hang_for{0};
  std::optional<FailureKind> failure;
};

class FaultInjector {
 public:
  FaultInjector(std::uint64_t seed, FaultSettings settings);
  FaultSettings settings() const;
  void set(FaultSettings settings);
  FaultDecision decide(Service service);

 private:
  mutable std::mutex mutex_;
  FaultSettings settings_;
  Stream stream_;
};

}  // namespace sim
