#pragma once
// Test scaffolding for the simulator: a hand-driven real clock, a client of
// its market-data API over real HTTP, and the program's own market-data
// client pointed at it.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "sim/server/simulator.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace sim_test {

using test_support::ManualClock;

// An instant given as a KST wall time.
base::Instant kst(int year, unsigned month, unsigned day, int hour, int minute, int second = 0);

// A weekday morning in the session, where most of these tests start.
inline const base::Instant kThursdayMorning = kst(2026, 3, 19, 10, 0);

// A simulator on `clock` with the market frozen (speed 0) at start.
sim::SimConfig frozen_config(const ManualClock& clock);

// A client of the simulator's market-data API, holding one access token.
class ApiSession {
 public:
  explicit ApiSession(const sim::Simulator& simulator);
  base::HttpResponse get(const std::string& path, const base::Params& query = {}) const;
  base::HttpResponse get_without_token(const std::string& path,
                                       const base::Params& query = {}) const;
  const std::string& token() const { return token_; }

 private:
  std::string base_;
  std::string token_;
};

// POSTs the client-credentials grant.
base::HttpResponse request_token(const sim::Simulator& simulator, const std::string& id,
                                 const std::string& secret);

base::Json json_of(const base::HttpResponse& response);

// The program's market-data client and file locations pointed at the simulator
// (credentials stored in a temporary per-user folder, pacing off); restored afterwards.
class ProgramAgainstSimulator {
 public:
  explicit ProgramAgainstSimulator(const sim::Simulator& simulator);
  ~ProgramAgainstSimulator();

 private:
  test_support::TempDir temp_;
  std::unique_ptr<test_support::ScopedLocations> locations_;
  test_support::ScopedEndpoints endpoints_;
};

}  // namespace sim_test
