// The request lanes against a loopback server: the connections their threads
// keep from one cycle to the next, and what a hanging request costs.
#include "app/request_lanes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/http_client.hpp"
#include "support/fake_server.hpp"

namespace app {
namespace {

using market::detail::RateGroup;
using namespace std::chrono_literals;

market::ApiResult fetch(const std::string& url) {
  try {
    base::HttpClient::get(url);
    return market::ApiResult::success(base::Json::object());
  } catch (const std::exception& e) {
    return market::ApiResult::failed(e.what());
  }
}

TEST(RequestLanesConcurrency, LaneThreadsKeepTheirConnectionsAndAHangReplacesOne) {
  test_support::FakeServer server;
  base::StopEvent release;
  server.get("/p", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(10ms);  // long enough for every lane thread to take a turn
    res.set_content("{}", "application/json");
  });
  server.get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    release.wait_for(10s);
    res.set_content("{}", "application/json");
  });
  RequestLanes lanes;
  // One cycle: 40 requests on each of two lanes (seven threads in all), and
  // when asked one more that hangs past the cycle's deadline.
  const auto cycle = [&](bool with_hang) {
    const auto batch = RequestBatch::create(lanes);
    constexpr std::size_t kHang = 1000;
    if (with_hang)
      batch->add(RateGroup::MARKET_DATA, kHang, [&] { return fetch(server.base_url() + "/hang"); });
    for (std::size_t i = 0; i < 80; ++i)
      batch->add(i % 2 ? RateGroup::MARKET_DATA : RateGroup::MARKET_DATA_CHART, i,
                 [&] { return fetch(server.base_url() + "/p"); });
    const base::StopEvent never;
    const auto deadline = RequestBatch::Clock::now() + (with_hang ? 2s : 30s);
    int answered = 0;
    while (auto answer = batch->next(deadline, never))
      if (answer->key != kHang && answer->result.ok) ++answered;
    batch->close();
    return answered;
  };

  ASSERT_EQ(cycle(false), 80);
  const std::size_t first = server.connections_opened();
  EXPECT_LE(first, RequestLanes::kThreads[0] + RequestLanes::kThreads[1]) << "one per lane thread";
  ASSERT_EQ(cycle(false), 80);
  EXPECT_EQ(server.connections_opened(), first) << "kept open between cycles";

  // The hang holds one thread of its lane; the cycle cuts it at its deadline,
  // which closes that one connection. The next cycles open one in its place.
  ASSERT_EQ(cycle(true), 80);
  release.set();
  ASSERT_EQ(cycle(false), 80);
  ASSERT_EQ(cycle(false), 80);
  EXPECT_LE(server.connections_opened(), first + 1) << "a hang replaces one connection";
}

}  // namespace
}  // namespace app
