// The window program monitoring with the live stream for ten minutes: 25
// candidates and 10 held codes streamed by the simulator at its busy pace (20
// market minutes a real minute), 20 ms added to every answer and frame, the
// rate limits and pacing on, the day recorded as by default. Nobody answers
// the alert boxes, as when the trader is away from the desk. The simulator
// runs as a process of its own (moru-sim), so that the memory measured is the
// window program's alone: every 10 s it prints this process's resident memory
// with what moved meanwhile; at the end the first sample after the warm-up
// minute, the last, the peak and the growth. Its anonymous part (the heap and
// the threads' stacks) is printed beside it: the rest is the program's and the
// libraries' mapped code, which does not grow.
//
//   moru_bench_gui_stream_soak [--seconds N] [--every N] [--speed X] [--no-exits]
//
// --seconds 60 is a smoke run; the default is 600. --no-exits puts every exit
// rule out of reach, which tells the memory of the alerts (kept for the day's
// log) from the rest.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/alert_log.hpp"
#include "app/day_record.hpp"
#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/json.hpp"
#include "base/numbers.hpp"
#include "base/settings.hpp"
#include "gui/alert_centre.hpp"
#include "gui/signal_tab.hpp"
#include "gui_bench_window.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "positions/store.hpp"
#include "sim/model/stock_catalog.hpp"
#include "sim/server/sim_config.hpp"
#include "support/child_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCandidates = 25;
constexpr std::size_t kHeld = 10;
constexpr int kWarmUpSeconds = 60;

double status_mb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  return 0;
}

double folder_mb(const std::filesystem::path& folder) {
  std::error_code ec;
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  return double(bytes) / (1024.0 * 1024.0);
}

struct Options {
  int seconds = 600;
  int every = 10;
  double speed = 20;
  bool exits = true;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "0";
    if (flag == "--seconds") o.seconds = std::atoi(value);
    if (flag == "--every") o.every = std::atoi(value);
    if (flag == "--speed") o.speed = std::atof(value);
    if (flag == "--no-exits") o.exits = false;
  }
  if (o.seconds < 1) o.seconds = 1;
  if (o.every < 1) o.every = 1;
  return o;
}

base::Json soak_settings(bool exits) {
  base::Json settings = base::DEFAULT_APP_SETTINGS();
  settings["universe_size"] = kCandidates;
  // The simulated market is open at any hour; the forced exit would end the
  // positions at 15:00 of the real clock.
  settings["force_exit_time"] = "23:59:59";
  // The positions stay held the whole run, so that their codes stay streamed;
  // the other exit rules (the stop, the trailing stop, the time rules) raise
  // their alerts as they come due, repeats at the usual cadence.
  settings["max_holding_minutes"] = 600;
  if (!exits) {
    settings["stop_loss_pct"] = 50;
    settings["take_profit_1_pct"] = 50;
    settings["take_profit_2_pct"] = 60;
    settings["trailing_stop_pct"] = 50;
    settings["no_progress_minutes"] = 600;
  }
  return settings;
}

// moru-sim in a process of its own, with its addresses and keys from the
// environment lines it writes.
class SimulatorProcess {
 public:
  SimulatorProcess(const std::filesystem::path& folder, double speed)
      : env_file_(folder / "sim.env"),
        process_(MORU_SIM_PROGRAM, {"--speed", std::to_string(speed), "--latency-ms", "20",
                                    "--env-file", env_file_.string()}) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(env_file_) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream lines(env_file_);
    std::string line;
    while (std::getline(lines, line)) {
      const auto eq = line.find('=');
      if (line.starts_with("export ") && eq != std::string::npos)
        values_[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
  }
  ~SimulatorProcess() {
    ::kill(static_cast<pid_t>(process_.id()), SIGTERM);
    process_.wait();
  }

  bool ready() const { return values_.contains("MORU_API_BASE"); }
  std::string value(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }
  base::Endpoints endpoints() const {
    base::Endpoints e = base::default_endpoints();
    e.api_base = value("MORU_API_BASE");
    e.listing_base = value("MORU_LISTING_BASE");
    e.kakao_auth_base = value("MORU_KAKAO_AUTH_BASE");
    e.kakao_api_base = value("MORU_KAKAO_API_BASE");
    e.maker_server = value("MORU_MAKER_SERVER");
    e.maker_site = value("MORU_MAKER_SITE");
    e.kakao_channel = value("MORU_KAKAO_CHANNEL");
    e.maker_public_key = value("MORU_MAKER_PUBLIC_KEY");
    e.stream_base = value("MORU_STREAM_BASE");
    return e;
  }
  // The simulator's counters; null when they do not read.
  base::Json stats() const {
    const auto answer = base::HttpClient::get(value("MORU_API_BASE") + "/sim/stats");
    try {
      return base::parse_json(answer.body);
    } catch (const std::exception&) {
      return nullptr;
    }
  }

 private:
  std::filesystem::path env_file_;
  test_support::ChildProcess process_;
  std::map<std::string, std::string> values_;
};

double counter(const base::Json& stats, std::string_view group, std::string_view name) {
  if (!stats.is_object()) return 0;
  const auto g = stats.find(group);
  if (g == stats.end() || !g->is_object()) return 0;
  const auto n = g->find(name);
  return n != g->end() && n->is_number() ? n->get<double>() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  gui::apply_look(application);

  bench_support::BenchWindow window(nullptr, soak_settings(options.exits));
  SimulatorProcess simulator(window.dir.path(), options.speed);
  if (!simulator.ready()) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  base::set_endpoints(simulator.endpoints());
  market::setup_credentials(simulator.value("MORU_SIM_CLIENT_ID"),
                            simulator.value("MORU_SIM_CLIENT_SECRET"));
  // Ten held codes, opened at the market's price; not among the stocks the
  // simulator scripts into entry signals, which the universe favours. The
  // simulator's catalog of its default seed and size names them.
  std::vector<std::string> held;
  {
    const sim::SimConfig defaults;
    const sim::StockCatalog catalog(defaults.seed, defaults.catalog, defaults.model.episode_period);
    for (const auto& stock : catalog.all())
      if (!stock.scripted && held.size() < kHeld) held.push_back(stock.code);
  }
  const auto prices = market::fetch_prices(held);
  if (!prices.ok) {
    std::fprintf(stderr, "prices: %s\n", prices.error.c_str());
    return 1;
  }
  for (const auto& item : prices["items"])
    positions::open_position(base::text_member(item, "symbol"), "보유",
                             base::number_member(item, "lastPrice"));

  window.app->on_login_success();
  gui::SignalTab* tab = window.app->signal_tab();
  if (!tab) {
    std::fprintf(stderr, "no signal tab after the login\n");
    return 1;
  }
  QTest::mouseClick(tab->start_button(), Qt::LeftButton);
  if (!tab->is_running()) {
    std::fprintf(stderr, "monitoring did not start\n");
    return 1;
  }

  std::printf("%6s %8s %8s %8s %10s %9s %8s %8s %7s %9s\n", "t_s", "rss_mb", "anon_mb", "peak_mb",
              "trades/s", "books/s", "md_req", "alerts", "boxes", "record_mb");
  const auto began = Clock::now();
  auto last = simulator.stats();
  double first_after_warm_up = 0, last_rss = 0, most = 0;
  bool warm = false;
  for (int t = options.every; t <= options.seconds; t += options.every) {
    while (Clock::now() - began < std::chrono::seconds(t)) QTest::qWait(50);
    const double rss = status_mb("VmRSS:");
    const auto now = simulator.stats();
    const double span = options.every;
    const auto delta = [&](std::string_view group, std::string_view name) {
      return counter(now, group, name) - counter(last, group, name);
    };
    std::printf("%6d %8.1f %8.1f %8.1f %10.0f %9.0f %8.0f %8zu %7zu %9.2f\n", t, rss,
                status_mb("RssAnon:"), status_mb("VmHWM:"), delta("stream", "trade_frames") / span,
                delta("stream", "book_frames") / span, delta("requests", "MARKET_DATA"),
                window.app->alert_centre()->log().today().size(),
                window.app->alert_centre()->waiting(), folder_mb(app::record_folder()));
    std::fflush(stdout);
    if (!warm && t >= std::min(kWarmUpSeconds, options.seconds)) {
      warm = true;
      first_after_warm_up = rss;
    }
    last_rss = rss;
    most = std::max(most, rss);
    last = now;
  }
  const auto end = simulator.stats();
  std::printf(
      "resident after the warm-up %.1f MB, at the end %.1f MB, grown %.1f MB, largest sample "
      "%.1f MB, peak %.1f MB; "
      "%.0f trade frames, %.0f book frames, %.0f dropped by the simulator; %zu alerts, %zu "
      "boxes waiting\n",
      first_after_warm_up, last_rss, last_rss - first_after_warm_up, most, status_mb("VmHWM:"),
      counter(end, "stream", "trade_frames"), counter(end, "stream", "book_frames"),
      counter(end, "stream", "dropped_frames"), window.app->alert_centre()->log().today().size(),
      window.app->alert_centre()->waiting());
  window.app->close();
  return 0;
}
