// Faults on request and the counters tests and benchmarks read back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "sim_fixture.hpp"

namespace sim_test {
namespace {

using base::Json;

sim::FaultSettings only(sim::FailureKind kind, double rate) {
  sim::FaultSettings f;
  f.fail_rate = rate;
  f.fail_kinds = {kind};
  return f;
}

TEST(SimFaults, EachKindOfFailingAnswer) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  const ApiSession session(simulator);
  const base::Params query = {{"symbols", "005930"}};

  simulator.set_faults(only(sim::FailureKind::ServerError, 1));
  const auto server_error = session.get("/api/v1/prices", query);
  EXPECT_EQ(server_error.status, 500);
  EXPECT_EQ(json_of(server_error)["error"].value("code", ""), "internal-error");

  simulator.set_faults(only(sim::FailureKind::TooManyRequests, 1));
  const auto too_many = session.get("/api/v1/prices", query);
  EXPECT_EQ(too_many.status, 429);
  EXPECT_EQ(too_many.header("Retry-After"), "1");

  simulator.set_faults(only(sim::FailureKind::MalformedJson, 1));
  const auto malformed = session.get("/api/v1/prices", query);
  EXPECT_EQ(malformed.status, 200);
  EXPECT_THROW(base::parse_json(malformed.body), std::exception);

  simulator.set_faults(only(sim::FailureKind::DroppedConnection, 1));
  EXPECT_THROW(session.get("/api/v1/prices", query), base::HttpError);

  simulator.set_faults({});
  EXPECT_EQ(session.get("/api/v1/prices", query).status, 200);
  const auto faults = simulator.stats().faults;
  for (const char* kind : {"5xx", "429", "malformed", "drop"})
    EXPECT_EQ(faults.at(kind), 1u) << kind;
}

TEST(SimFaults, AShareOfAnswersFailsAndOtherServicesCanBeSpared) {
  ManualClock clock(kThursdayMorning);
  sim::SimConfig config = frozen_config(clock);
  for (auto& [group, limit] : config.rate_limits) limit = 0;
  config.faults.fail_rate = 0.25;
  config.faults.fail_kinds = {sim::FailureKind::ServerError};
  config.faults.services = {sim::Service::Api};
  sim::Simulator simulator(config);
  const ApiSession session = [&] {
    for (;;) {  // the token request itself may meet a fault
      try {
        return ApiSession(simulator);
      } catch (const std::exception&) {
      }
    }
  }();
  int failed = 0;
  for (int i = 0; i < 400; ++i)
    if (session.get("/api/v1/stocks/005930/warnings").status == 500) ++failed;
  EXPECT_GT(failed, 60);
  EXPECT_LT(failed, 140);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(
        base::HttpClient::get(simulator.base_url() + sim::kListingPathPrefix + "2026-03-18.csv")
            .status,
        200);
}

TEST(SimFaults, AHangingAnswerOutlastsTheClientsTimeOut) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  sim::FaultSettings f;
  f.timeout_rate = 1;
  f.hang_ms = 5'000;
  simulator.set_faults(f);
  base::RequestOptions quick;
  quick.timeout = std::chrono::milliseconds(150);
  EXPECT_THROW(base::HttpClient::get(simulator.base_url() + "/versions.json", {}, quick),
               base::HttpError);
  // The server counts the fault on its own thread, which may come after the
  // client has given up (it does under ThreadSanitizer).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!simulator.stats().faults.contains("timeout") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(simulator.stats().faults.at("timeout"), 1u);
  // Stopping cuts the hanging answer short instead of waiting it out.
}

TEST(SimFaults, SettableOverHttpWithClearRefusals) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  const std::string url = simulator.base_url() + "/sim/faults";
  // The JSON goes in the form field "json" (a raw JSON body works too, as curl -d sends it).
  auto post = [&](const std::string& body) {
    return base::HttpClient::post_form(url, {{"json", body}});
  };
  const auto set = post(
      R"({"latency_ms": 20, "fail_rate": 0.1, "fail_kinds": ["5xx", "drop"], "services": ["api"]})");
  ASSERT_EQ(set.status, 200) << set.body;
  const sim::FaultSettings now = simulator.faults();
  EXPECT_EQ(now.latency_ms, 20);
  EXPECT_DOUBLE_EQ(now.fail_rate, 0.1);
  EXPECT_EQ(now.fail_kinds.size(), 2u);
  EXPECT_EQ(now.services, std::set<sim::Service>{sim::Service::Api});
  for (const char* bad : {R"({"fail_rate": 2})", R"({"fail_kinds": ["teapot"]})",
                          R"({"latency": 5})", "not json", "[1]"}) {
    const auto refused = post(bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_FALSE(json_of(refused).value("error", "").empty()) << bad;
  }
  EXPECT_EQ(simulator.faults().latency_ms, 20);  // a refused change changes nothing
}

TEST(SimStatsConcurrency, ParallelClientsAreAllCountedOnTheirOwnConnections) {
  ManualClock clock(kThursdayMorning);
  sim::SimConfig config = frozen_config(clock);
  for (auto& [group, limit] : config.rate_limits) limit = 0;
  sim::Simulator simulator(config);
  const ApiSession session(simulator);
  simulator.reset_stats();
  constexpr int kThreads = 6, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (session.get("/api/v1/trades", {{"symbol", "005930"}, {"count", "5"}}).status == 200)
          ++ok;
      base::HttpClient::close_thread_connection();
    });
  for (auto& t : threads) t.join();
  const auto stats = simulator.stats();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(stats.requests_of("MARKET_DATA"), static_cast<std::size_t>(kThreads * kEach));
  // Each client's connection is counted once, however many requests it
  // carries; on a busy machine a client may now and then open a second one
  // (1 to 3 runs in 100 with six copies of this test side by side under ASan).
  EXPECT_GE(stats.connections_opened, static_cast<std::size_t>(kThreads));
  EXPECT_LE(stats.connections_opened, static_cast<std::size_t>(2 * kThreads));
}

}  // namespace
}  // namespace sim_test

namespace sim_test {
namespace {

TEST(SimStopConcurrency, StopDoesNotWaitForAConnectionAnotherThreadKeepsOpen) {
  ManualClock clock(kThursdayMorning);
  auto simulator = std::make_unique<sim::Simulator>(frozen_config(clock));
  const std::string url = simulator->base_url() + "/sim/clock";
  std::promise<void> connected, stopped;
  std::thread holder([&] {
    EXPECT_EQ(base::HttpClient::get(url).status, 200);
    connected.set_value();
    stopped.get_future().wait();
    // The connection kept open across the stop is refused, not served.
    EXPECT_THROW(base::HttpClient::get(url), base::HttpError);
  });
  connected.get_future().wait();
  simulator.reset();  // would wait out the 60 s keep-alive time-out if it waited for `holder`
  stopped.set_value();
  holder.join();
}

}  // namespace
}  // namespace sim_test
