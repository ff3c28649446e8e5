// The simulator's market-data stream at a busy pace: one connection holding 25
// candidates' trades and order books and 10 held codes' trades, the market at
// 20 market minutes a real minute, for 10 s. Reports the frames a second, the
// delay from a trade's stamp to its arrival (what the stream adds to an
// exit alert's time), and the process's CPU share (simulator and reader).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "sim/server/simulator.hpp"
#include "support/ws_test_client.hpp"

namespace {

// Real time, not market time; the rates and the CPU share below are divided by it.
constexpr auto kRun = std::chrono::seconds(10);

void BM_StreamAtABusyPace(benchmark::State& state) {
  for (auto _ : state) {
    sim::SimConfig config;
    config.speed = 20;
    sim::Simulator simulator(config);
    // The stream connection below needs an access token, so the client's id and secret are
    // exchanged for one first.
    const auto token_answer = base::HttpClient::post_form(
        simulator.base_url() + "/oauth2/token", {{"grant_type", "client_credentials"},
                                                 {"client_id", simulator.client_id()},
                                                 {"client_secret", simulator.client_secret()}});
    const std::string token =
        base::parse_json(token_answer.body).at("access_token").get<std::string>();

    // Candidates come from the scripted stocks and held codes from the others, so the two lists
    // share no code and the joined trade list names none twice. With enough stocks in the
    // catalogue that makes 35 codes for trades and 25 for order books.
    std::vector<std::string> candidates, held;
    for (const auto* s : simulator.catalog().scripted())
      if (candidates.size() < 25) candidates.push_back(s->code);
    for (const auto& s : simulator.catalog().all())
      if (!s.scripted && held.size() < 10) held.push_back(s.code);
    std::vector<std::string> trades = candidates;
    trades.insert(trades.end(), held.begin(), held.end());
    const base::Json declaration =
        base::Json::array({{{"type", "trade:kr"}, {"codes", trades}},
                           {{"type", "orderbook:kr"}, {"codes", candidates}}});

    test_support::WsTestClient ws(simulator.stream_url(), token);
    ws.send(declaration.dump());
    std::vector<double> delays_ms;
    std::size_t trade_frames = 0, book_frames = 0, bytes = 0;
    // std::clock adds up the CPU time of all the process's threads, which is how the simulator's
    // share gets in. Starting it here leaves out the setup and the token request.
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kRun) {
      // The short timeout brings the loop back to its time check when the stream is quiet, so a
      // silent stream cannot hold the run open.
      const auto text = ws.receive(std::chrono::milliseconds(100));
      if (!text) continue;
      // Counts the text of each message received, including those with neither topic, so
      // kbytes_per_s can cover more than the two frame counters.
      bytes += text->size();
      const base::Json frame = base::parse_json(*text);
      const std::string topic = frame.value("topic", "");
      if (topic.starts_with("trade:kr:")) {
        ++trade_frames;
        // A trade whose stamp does not parse still counts as a frame but adds no delay sample.
        const auto stamp = base::parse_iso8601(frame["data"].value("timestamp", ""));
        if (stamp)
          delays_ms.push_back(
              std::chrono::duration<double, std::milli>(base::system_now() - stamp->instant())
                  .count());
      } else if (topic.starts_with("orderbook:kr:")) {
        ++book_frames;
      }
    }
    const double seconds = std::chrono::duration<double>(kRun).count();
    // 5 s of CPU time over the 10 s run gives 0.5; several busy threads can take the share above
    // 1.
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    // The lookup below picks by position, so the delays must be in ascending order first.
    std::sort(delays_ms.begin(), delays_ms.end());
    // Takes the sample at q of the way through the sorted delays, rounding the index down: with
    // 200 samples, 0.5 picks index 99, 0.99 picks 197 and 1.0 the last, 199. Without samples it
    // gives 0, which also avoids the wrap-around of size() - 1.
    auto at = [&](double q) {
      return delays_ms.empty() ? 0.0
                               : delays_ms[static_cast<std::size_t>(q * (delays_ms.size() - 1))];
    };
    state.counters["trade_frames_per_s"] = static_cast<double>(trade_frames) / seconds;
    state.counters["book_frames_per_s"] = static_cast<double>(book_frames) / seconds;
    state.counters["kbytes_per_s"] = static_cast<double>(bytes) / 1024 / seconds;
    state.counters["delay_ms_p50"] = at(0.5);
    state.counters["delay_ms_p99"] = at(0.99);
    state.counters["delay_ms_max"] = at(1.0);
    state.counters["cpu_share"] = cpu / seconds;
    const auto stats = simulator.stats().stream;
    state.counters["dropped"] = static_cast<double>(stats.dropped_frames);
  }
}
// One iteration is already a full 10 s run, and the counters are assigned, not summed, so a
// further iteration would overwrite them.
BENCHMARK(BM_StreamAtABusyPace)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
