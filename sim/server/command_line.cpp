/*
 * Turns the arguments of moru-sim into a configuration, and produces the help text and the
 * environment lines of a running simulator. The parse runs left to right over a single config, and
 * value flags check their own ranges or formats, so where two flags touch the same setting the
 * later one wins. Fault flags go through the same patching as a JSON patch, which keeps one set of
 * rules for both. The environment lines need a constructed simulator, because addresses and
 * credentials are read from it rather than from the flags.
 */
#include "sim/server/command_line.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "base/locations.hpp"
#include "sim/server/simulator.hpp"

namespace sim {
namespace {

[[noreturn]] void bad(const std::string& flag, const std::string& why) {
  throw std::invalid_argument(flag + ": " + why);
}

// from_chars takes no leading space or plus sign and reports overflow through ec. Comparing end
// with the end of the text refuses trailing characters, so 80x fails although 80 was read. Both
// bounds are inclusive.
long long whole_number(const std::string& flag, const std::string& text, long long lo,
                       long long hi) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
    bad(flag, fmt::format("a whole number from {} to {} is expected", lo, hi));
  return v;
}

// stod stops at the first character it can't use and stores the count in used: 4x gives 1 against
// a size of 2 and is refused. The isfinite test is needed for nan, which is neither below lo nor
// above hi and would pass both comparisons.
double decimal(const std::string& flag, const std::string& text, double lo, double hi) {
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !std::isfinite(v) || v < lo || v > hi)
    bad(flag, fmt::format("a number from {} to {} is expected", lo, hi));
  return v;
}

// Splits at each comma and keeps empty pieces, so "5xx,429" gives two entries and "api," gives
// "api" and "". The entries aren't checked here; patched compares them with the known names, so a
// stray comma ends in an error instead of being dropped.
base::Json list_of(const std::string& text) {
  base::Json list = base::Json::array();
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    list.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return list;
}

// Applies a patch of one member to the faults gathered so far, leaving the members set by earlier
// flags as they are. The error is rethrown with the flag in front, because patched knows only the
// JSON member: the text then reads "--fail-kinds: fail_kinds: ...".
void patch_faults(SimConfig& c, const std::string& flag, const char* member, base::Json value) {
  try {
    c.faults = patched(c.faults, {{member, std::move(value)}});
  } catch (const std::invalid_argument& e) {
    bad(flag, e.what());
  }
}

}  // namespace

// Help does not end the parse: a bad flag after --help still throws.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine out;
  SimConfig& c = out.config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Takes the next argument as the value and moves i onto it, so the loop doesn't read it again
    // as a flag. It is called only in branches that need a value, once per flag. The next argument
    // is taken even if it begins with dashes: "--port --verbose" fails as a bad number. The
    // reference flag stays bound to the flag's own argument after i moves, so errors still name
    // it.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) bad(flag, "a value is expected");
      return args[++i];
    };
    if (flag == "--help" || flag == "-h") {
      out.help = true;
    } else if (flag == "--verbose") {
      out.verbose = true;
    } else if (flag == "--port") {
      c.port = static_cast<int>(whole_number(flag, value(), 0, 65535));
    } else if (flag == "--seed") {
      // The upper bound, 2 to the power 62, fits a signed long long, so the shift doesn't overflow
      // and the cast to unsigned keeps the value.
      c.seed = static_cast<std::uint64_t>(whole_number(flag, value(), 0, 1LL << 62));
    } else if (flag == "--speed") {
      c.speed = decimal(flag, value(), 0, 600);
    } else if (flag == "--start") {
      const std::string& v = value();
      // The exact length and the colon make both substr calls below yield two characters. A
      // one-digit hour such as 9:45 is refused here.
      if (v.size() != 5 || v[2] != ':') bad(flag, "HH:MM is expected");
      const auto h = whole_number(flag, v.substr(0, 2), 9, 15);
      const auto m = whole_number(flag, v.substr(3, 2), 0, 59);
      const auto minute = (h - kSessionOpenHour) * 60 + m;
      // The hour check alone would let 15:59 through, which is 6 * 60 + 59 = 419 minutes after the
      // open. The last accepted time, 15:29, gives 389.
      if (minute >= kSessionMinutes) bad(flag, "a time from 09:00 to 15:29 is expected");
      c.start_minute = static_cast<int>(minute);
    } else if (flag == "--stocks") {
      c.catalog.scripted = static_cast<int>(whole_number(flag, value(), 1, 200));
    } else if (flag == "--rows") {
      c.catalog.total = static_cast<int>(whole_number(flag, value(), 300, 20'000));
    } else if (flag == "--period") {
      // The lower bound moves with kEpisodeMinutes: raising that constant also raises the smallest
      // accepted period.
      c.model.episode_period =
          static_cast<int>(whole_number(flag, value(), kEpisodeMinutes + 10, 1'000));
    } else if (flag == "--run-share") {
      c.model.run_share = decimal(flag, value(), 0, 1);
    } else if (flag == "--client-id") {
      c.client_id = value();
    } else if (flag == "--client-secret") {
      c.client_secret = value();
    } else if (flag == "--token-lifetime") {
      // At most thirty days, 2,592,000 seconds.
      c.token_lifetime = std::chrono::seconds(whole_number(flag, value(), 1, 30 * 86'400));
    } else if (flag == "--rate-limit") {
      const std::string& v = value();
      const auto eq = v.find('=');
      // Only groups already present in the config are accepted, so a misspelt name can't add a
      // limit. The names in the message are written out by hand and have to follow the config's
      // keys.
      if (eq == std::string::npos || !c.rate_limits.contains(v.substr(0, eq)))
        bad(flag,
            "GROUP=N is expected, GROUP one of MARKET_DATA, MARKET_DATA_CHART, "
            "MARKET_INDICATOR_CHART, STOCK_TRADING_TREND, STOCK, AUTH");
      // For STOCK=5, eq is 5: the group is the text before it and the number starts at position 6.
      // With nothing after the sign, whole_number refuses the empty text.
      c.rate_limits[v.substr(0, eq)] =
          static_cast<int>(whole_number(flag, v.substr(eq + 1), 0, 100'000));
    } else if (flag == "--no-rate-limits") {
      // Clears the limits as they stand now. A --rate-limit placed after this flag sets its group
      // again; one placed before it is lost.
      for (auto& [group, limit] : c.rate_limits) limit = 0;
    } else if (flag == "--publish-hour") {
      c.listing_publish_hour = static_cast<int>(whole_number(flag, value(), 0, 24));
    } else if (flag == "--kakao-key") {
      c.kakao.rest_api_key = value();
    } else if (flag == "--kakao-secret") {
      c.kakao.client_secret = value();
    } else if (flag == "--kakao-deny") {
      c.kakao.consent = false;
    } else if (flag == "--kakao-daily-quota") {
      c.kakao.daily_quota = static_cast<int>(whole_number(flag, value(), 0, 1'000'000));
    } else if (flag == "--manual") {
      c.release.manual_file = value();
      // Checked while parsing, so a mistyped path or a directory stops the start instead of
      // showing up at the first download.
      if (!std::filesystem::is_regular_file(base::utf8_path(c.release.manual_file)))
        bad(flag, "no such file");
    } else if (flag == "--release-version") {
      c.release.version = value();
      // The new entry goes in front and the earlier ones stay, so the list begins with the version
      // just named. Repeating the flag adds an entry each time, while version keeps the last
      // value.
      c.release.changes.insert(c.release.changes.begin(),
                               {c.release.version, "시뮬레이터 새 버전"});
    } else if (flag == "--latency-ms") {
      // The range is tested here and again by millis_of inside patched; the two limits of 600000
      // have to stay equal, or the narrower one wins.
      patch_faults(c, flag, "latency_ms", whole_number(flag, value(), 0, 600'000));
    } else if (flag == "--fail-rate") {
      patch_faults(c, flag, "fail_rate", decimal(flag, value(), 0, 1));
    } else if (flag == "--fail-kinds") {
      patch_faults(c, flag, "fail_kinds", list_of(value()));
    } else if (flag == "--timeout-rate") {
      patch_faults(c, flag, "timeout_rate", decimal(flag, value(), 0, 1));
    } else if (flag == "--hang-ms") {
      patch_faults(c, flag, "hang_ms", whole_number(flag, value(), 0, 600'000));
    } else if (flag == "--fault-services") {
      patch_faults(c, flag, "services", list_of(value()));
    } else if (flag == "--stream-port") {
      c.stream_port = static_cast<int>(whole_number(flag, value(), 0, 65535));
    } else if (flag == "--stream-idle-seconds") {
      c.stream_idle_limit = std::chrono::seconds(whole_number(flag, value(), 1, 86'400));
    } else if (flag == "--stream-drop-rate") {
      patch_faults(c, flag, "stream_drop_rate", decimal(flag, value(), 0, 1));
    } else if (flag == "--stream-stall") {
      // A switch without a value: the command line can turn it on, but not off again.
      patch_faults(c, flag, "stream_stall", true);
    } else if (flag == "--stream-edge-blocked") {
      patch_faults(c, flag, "stream_edge_blocked", true);
    } else if (flag == "--env-file") {
      out.env_file = value();
    } else {
      // Arguments without dashes end here too, as there are no positional ones.
      bad(flag, "unknown flag (see --help)");
    }
  }
  return out;
}

// The defaults in this text are typed in, not read from the config, so a changed default or a new
// flag needs an edit here as well.
std::string usage_text() {
  return R"(moru-sim: the market simulator (market-data API and stream, listing host, Kakao, update server)

  --port N                 loopback port (default: a free one)
  --seed N                 seed of the synthetic market (default 1)
  --speed X                market minutes per real minute (default 4; 0 freezes the market)
  --start HH:MM            market time at start (default 09:45)
  --stocks N               scripted stocks (default 30)
  --rows N                 rows of each listing file (default 2400)
  --period N               market minutes between two episodes of a stock (default 120)
  --run-share X            share of episodes that run up rather than fall (default 0.5)
  --client-id S            market-data client id (default: made up at start)
  --client-secret S        market-data client secret (default: made up at start)
  --token-lifetime S       access-token lifetime in seconds (default 86400)
  --rate-limit GROUP=N     requests per second of a group (repeatable; 0: no limit)
  --no-rate-limits         no rate limits at all
  --publish-hour H         KST hour from which today's listing file exists (default 18)
  --kakao-key S            Kakao REST API key (default: made up at start)
  --kakao-secret S         require this Kakao client secret at the token endpoint
  --kakao-deny             the Kakao user refuses consent
  --kakao-daily-quota N    KakaoTalk messages accepted a KST day (default 100; beyond: 400, -532)
  --release-version V      newest version named by /versions.json (default 1.3.10)
  --manual PATH            the user manual the update fetches (default: a placeholder PDF)
  --latency-ms N           added latency of every answer
  --fail-rate X            share of failing answers (0 to 1)
  --fail-kinds LIST        among 5xx,429,malformed,drop (default: all)
  --timeout-rate X         share of requests that hang for --hang-ms, then drop
  --hang-ms N              (default 15000)
  --fault-services LIST    among api,listing,kakao,maker (default: all)
  --stream-port N          loopback port of the market-data stream (default: a free one)
  --stream-idle-seconds N  a stream connection that sends nothing this long is closed
                           (default 180)
  --stream-drop-rate X     share of the stream's trade and order-book frames never sent
  --stream-stall           stream connections stay open and get nothing at all
  --stream-edge-blocked    stream handshakes answer 403 edge-blocked
  --env-file PATH          also write the environment lines to PATH (readable by you only)
  --verbose                log one line per request
)";
}

std::string environment_lines(const Simulator& simulator) {
  const base::Endpoints e = simulator.endpoints();
  std::string out;
  auto line = [&](const char* name, const std::string& value) {
    out += fmt::format("export {}={}\n", name, value);
  };
  line("MORU_API_BASE", e.api_base);
  line("MORU_LISTING_BASE", e.listing_base);
  line("MORU_KAKAO_AUTH_BASE", e.kakao_auth_base);
  line("MORU_KAKAO_API_BASE", e.kakao_api_base);
  line("MORU_MAKER_SERVER", e.maker_server);
  line("MORU_MAKER_SITE", e.maker_site);
  line("MORU_KAKAO_CHANNEL", e.kakao_channel);
  line("MORU_MAKER_PUBLIC_KEY", e.maker_public_key);
  // An empty address leaves the line out, so the variable isn't exported as an empty string.
  if (!e.stream_base.empty()) line("MORU_STREAM_BASE", e.stream_base);
  // Asked of the simulator because credentials not given as flags are made up at start.
  line("MORU_SIM_CLIENT_ID", simulator.client_id());
  line("MORU_SIM_CLIENT_SECRET", simulator.client_secret());
  line("MORU_SIM_KAKAO_REST_API_KEY", simulator.kakao_rest_api_key());
  return out;
}

}  // namespace sim
