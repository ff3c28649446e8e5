// The flags of moru-sim.
#include <gtest/gtest.h>

#include "sim/server/command_line.hpp"
#include "sim/server/simulator.hpp"

namespace sim_test {
namespace {

// Checks the simulator's command line in three ways: a long list of flags must land in the right
// configuration fields, bad input must throw std::invalid_argument with a text that starts with
// the flag, and the printed environment lines must carry a simulator's addresses. The first two
// tests parse only and start no simulator. The last one constructs a Simulator, because the
// addresses and the client secret it compares are read from that object.
TEST(SimCommandLine, FlagsReachTheConfiguration) {
  const auto cl = sim::parse_command_line({"--port",
                                           "18080",
                                           "--seed",
                                           "7",
                                           "--speed",
                                           "2.5",
                                           "--start",
                                           "13:05",
                                           "--stocks",
                                           "12",
                                           "--rate-limit",
                                           "MARKET_DATA=15",
                                           "--latency-ms",
                                           "20",
                                           "--fail-rate",
                                           "0.1",
                                           "--fail-kinds",
                                           "5xx,drop",
                                           "--timeout-rate",
                                           "0.02",
                                           "--fault-services",
                                           "api",
                                           "--publish-hour",
                                           "16",
                                           "--kakao-deny",
                                           "--kakao-daily-quota",
                                           "3",
                                           "--release-version",
                                           "1.4.0",
                                           "--stream-port",
                                           "18081",
                                           "--stream-idle-seconds",
                                           "30",
                                           "--stream-drop-rate",
                                           "0.2",
                                           "--stream-stall",
                                           "--stream-edge-blocked",
                                           "--env-file",
                                           "/tmp/x.env",
                                           "--verbose"});
  const sim::SimConfig& c = cl.config;
  EXPECT_EQ(c.port, 18080);
  EXPECT_EQ(c.seed, 7u);
  EXPECT_DOUBLE_EQ(c.speed, 2.5);
  // The field counts minutes from 09:00, not from midnight: 13:05 is 4 hours and 5 minutes later,
  // so 245.
  EXPECT_EQ(c.start_minute, 4 * 60 + 5);
  EXPECT_EQ(c.catalog.scripted, 12);
  EXPECT_EQ(c.rate_limits.at("MARKET_DATA"), 15);
  // STOCK is not on the command line. Its limit shows that --rate-limit changes the group it names
  // and leaves this other one in place.
  EXPECT_EQ(c.rate_limits.at("STOCK"), 5);
  EXPECT_EQ(c.faults.latency_ms, 20);
  EXPECT_DOUBLE_EQ(c.faults.fail_rate, 0.1);
  // The comma list is split into kinds, and the vector comparison also fixes their order as given.
  EXPECT_EQ(c.faults.fail_kinds,
            (std::vector{sim::FailureKind::ServerError, sim::FailureKind::DroppedConnection}));
  EXPECT_DOUBLE_EQ(c.faults.timeout_rate, 0.02);
  EXPECT_EQ(c.faults.services, std::set<sim::Service>{sim::Service::Api});
  EXPECT_EQ(c.listing_publish_hour, 16);
  // --kakao-deny takes no value and turns a setting off, hence the false here.
  EXPECT_FALSE(c.kakao.consent);
  EXPECT_EQ(c.kakao.daily_quota, 3);
  EXPECT_EQ(c.release.version, "1.4.0");
  EXPECT_EQ(c.stream_port, 18081);
  EXPECT_EQ(c.stream_idle_limit, std::chrono::seconds(30));
  EXPECT_DOUBLE_EQ(c.faults.stream_drop_rate, 0.2);
  EXPECT_TRUE(c.faults.stream_stall);
  EXPECT_TRUE(c.faults.stream_edge_blocked);
  EXPECT_EQ(cl.env_file, std::filesystem::path("/tmp/x.env"));
  EXPECT_TRUE(cl.verbose);
}

TEST(SimCommandLine, RefusalsNameTheFlag) {
  // Each row is a whole command line with the flag to be named in front. Among them are values out
  // of range (port 70000, rate 1.5), a list with one bad entry after a good one, a flag without
  // its value and an unknown flag.
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "70000"},
      {"--speed", "fast"},
      {"--start", "16:00"},
      {"--start", "9:30"},
      {"--fail-rate", "1.5"},
      {"--stream-drop-rate", "2"},
      {"--stream-idle-seconds", "0"},
      {"--kakao-daily-quota", "-1"},
      {"--fail-kinds", "5xx,teapot"},
      {"--rate-limit", "ORDER=3"},
      {"--seed"},
      {"--frobnicate"},
  };
  for (const auto& args : bad) {
    // ADD_FAILURE records the failure and carries on, so one accepted row does not hide the rows
    // after it.
    try {
      sim::parse_command_line(args);
      ADD_FAILURE() << args[0] << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(args[0])) << e.what();
    }
  }
}

TEST(SimCommandLine, EnvironmentLinesPointEveryAddressAtTheSimulator) {
  sim::SimConfig config;
  config.speed = 0;
  sim::Simulator simulator(config);
  const std::string lines = sim::environment_lines(simulator);
  // One simulator plays all six services, so each variable holds the same base address. The
  // newline in the searched text pins the end of the value: an address with a path behind it would
  // not match.
  for (const char* name : {"MORU_API_BASE", "MORU_LISTING_BASE", "MORU_KAKAO_AUTH_BASE",
                           "MORU_KAKAO_API_BASE", "MORU_MAKER_SERVER", "MORU_MAKER_SITE"})
    EXPECT_NE(lines.find(std::string("export ") + name + "=" + simulator.base_url() + "\n"),
              std::string::npos)
        << name;
  EXPECT_NE(lines.find("export MORU_SIM_CLIENT_SECRET=" + simulator.client_secret() + "\n"),
            std::string::npos);
  // Without a stream address there is nothing to compare, and the test then says nothing about
  // MORU_STREAM_BASE.
  if (!simulator.stream_url().empty()) {
    EXPECT_NE(lines.find("export MORU_STREAM_BASE=" + simulator.stream_url() + "\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace sim_test
