#include "universe/candidate_universe.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "universe/conditions.hpp"
#include "universe/gainers.hpp"
#include "universe/volume_history.hpp"

namespace universe {
namespace {

template <typename Select>
std::vector<Candidate> movers_or_none(Select select) {
  try {
    return select();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::vector<Candidate> get_candidate_universe(int n, std::optional<base::Instant> now,
                                              const UniverseProgress& progress) {
  return build_candidate_universe(n, now, progress).candidates;
}

std::string listing_outage_text(std::string_view failure) {
  return fmt::format(
      "상장목록 서버 응답 없음: {} (저장된 상장목록으로 후보 구성, 1분 뒤 다시 시도)", failure);
}

UniverseBuild build_candidate_universe(int n, std::optional<base::Instant> reference,
                                       const UniverseProgress& progress) {
  const base::Instant now = base::now_or(reference);
  detail::ListingHostState host;
  const int per_market = n > INT_MAX / 2 ? INT_MAX : 2 * n;
  const auto kospi = movers_or_none(
      [&] { return detail::_get_kospi_gainers_with_amount(per_market, now, &host); });
  const auto kosdaq =
      movers_or_none([&] { return detail::_get_kosdaq_gainers(per_market, now, &host); });

  std::vector<Candidate> pool;
  std::set<std::string> codes;
  for (const auto* market : {&kospi, &kosdaq})
    for (const auto& candidate : *market)
      if (codes.insert(candidate.code).second) pool.push_back(candidate);

  auto history = detail::_fetch_volume_history(codes, now, &host);
  if (host.outage)
    for (const auto& c : pool)
      if (auto& volumes = history[c.code]; volumes.empty()) volumes.push_back(c.volume);
  std::erase_if(pool,
                [&](const Candidate& c) { return !detail::_passes_avg_volume(c.code, history); });
  std::stable_sort(pool.begin(), pool.end(),
                   [](const Candidate& a, const Candidate& b) { return a.amount > b.amount; });

  const long long attempt_limit = std::max(3LL * n, 40LL);
  const int to_check =
      n <= 0 ? 0 : static_cast<int>(std::min<long long>(attempt_limit, pool.size()));
  if (progress && to_check > 0) progress(0, to_check);
  std::vector<Candidate> accepted;
  for (std::size_t i = 0; i < pool.size() && static_cast<long long>(i) < attempt_limit; ++i) {
    if (static_cast<long long>(accepted.size()) >= n) break;
    if (detail::_passes_intraday_filters(pool[i])) accepted.push_back(pool[i]);
    if (progress) progress(static_cast<int>(i) + 1, to_check);
  }
  return {std::move(accepted), std::move(host.outage)};
}

}  // namespace universe
