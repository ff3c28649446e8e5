/*
 * Sets up what the simulator tests share: configurations frozen on a test's clock, an HTTP
 * session, and a guard that turns the program's own client to a simulator. A session fetches its
 * token on construction and sends it with each get. The guard redirects endpoints and file
 * locations before it stores credentials.
 */
#include "sim_fixture.hpp"

#include "market/credentials.hpp"
#include "market/pacing.hpp"

namespace sim_test {

base::Instant kst(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  const base::WallTime wall =
      base::WallTime{std::chrono::local_days{std::chrono::year{year} / month / day}} +
      std::chrono::hours{hour} + std::chrono::minutes{minute} + std::chrono::seconds{second};
  return base::from_kst_wall(wall);
}

sim::SimConfig frozen_config(const ManualClock& clock) {
  sim::SimConfig config;
  config.clock = clock.clock();
  config.speed = 0;
  return config;
}

base::HttpResponse request_token(const sim::Simulator& simulator, const std::string& id,
                                 const std::string& secret) {
  return base::HttpClient::post_form(
      simulator.base_url() + "/oauth2/token",
      {{"grant_type", "client_credentials"}, {"client_id", id}, {"client_secret", secret}});
}

base::Json json_of(const base::HttpResponse& response) {
  return base::parse_json(response.body);
}

ApiSession::ApiSession(const sim::Simulator& simulator) : base_(simulator.base_url()) {
  const auto answer = request_token(simulator, simulator.client_id(), simulator.client_secret());
  // at() throws when the answer has no token, so a refused grant ends the constructor instead of
  // leaving a session without one.
  token_ = json_of(answer).at("access_token").get<std::string>();
}

base::HttpResponse ApiSession::get(const std::string& path, const base::Params& query) const {
  base::RequestOptions options;
  options.headers = {{"Authorization", "Bearer " + token_}};
  return base::HttpClient::get(base_ + path, query, options);
}

base::HttpResponse ApiSession::get_without_token(const std::string& path,
                                                 const base::Params& query) const {
  return base::HttpClient::get(base_ + path, query);
}

ProgramAgainstSimulator::ProgramAgainstSimulator(const sim::Simulator& simulator)
    : endpoints_(simulator.endpoints()) {
  locations_ = std::make_unique<test_support::ScopedLocations>(temp_.path());
  // Must follow the redirected locations, or the test credentials would be stored in the user's
  // real folder.
  market::setup_credentials(simulator.client_id(), simulator.client_secret());
  market::set_pacing_enabled(false);
}

ProgramAgainstSimulator::~ProgramAgainstSimulator() {
  market::set_pacing_enabled(true);
}

}  // namespace sim_test
