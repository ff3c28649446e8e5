// 125 sequential market-data requests through the client to a loopback fake
// server, pacing off: the time per request and the connections the run opened.
// The whole run should need exactly one connection (token request included).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/endpoints.hpp"
#include "base/locations.hpp"
#include "base/random.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "market/pacing.hpp"
#include "support/fake_server.hpp"

namespace {

constexpr int kRequests = 125;

void BM_SequentialMarketDataRequests(benchmark::State& state) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("moru_market_bench_" + base::uuid4());
  std::filesystem::create_directories(folder);
  base::set_locations(base::compute_locations(folder, base::path_utf8(folder / "local")));

  double connections = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      test_support::FakeServer server;
      server.post("/oauth2/token", [](const httplib::Request&, httplib::Response& res) {
        test_support::reply_json(res, {{"access_token", "t"}, {"expires_in", 86400}});
      });
      server.get(".*", [](const httplib::Request&, httplib::Response& res) {
        test_support::reply_json(
            res, {{"result", {{"symbol", "005930"}, {"lastPrice", "72000"}, {"currency", "KRW"}}}});
      });
      auto endpoints = base::endpoints();
      endpoints.api_base = server.base_url();
      base::set_endpoints(endpoints);
      market::set_pacing_enabled(false);
      market::setup_credentials("id", "secret");  // a fresh token for this run
      state.ResumeTiming();

      for (int i = 0; i < kRequests; ++i) {
        const auto result = market::fetch_prices({"005930"});
        if (!result.ok) state.SkipWithError(result.error.c_str());
      }

      state.PauseTiming();
      connections = static_cast<double>(server.connections_opened());
      // Ask the server to close this thread's connection so that stopping it
      // does not wait out the keep-alive time.
      base::RequestOptions close;
      close.headers = {{"Connection", "close"}};
      try {
        base::HttpClient::get(server.base_url() + "/api/v1/prices", {}, close);
      } catch (const std::exception&) {
      }
    }
    state.ResumeTiming();
  }
  state.counters["connections_opened"] = connections;
  state.counters["per_request"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRequests,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_SequentialMarketDataRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
