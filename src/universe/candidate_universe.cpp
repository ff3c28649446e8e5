/*
 * Builds the candidate list in two stages: daily data narrows both markets' movers to a pool
 * sorted by trading value, then CheckWalk puts the front of that pool through the live checks
 * until n stocks hold. Answers of different stocks may arrive interleaved, so a request's key
 * carries the stock's index and step, and the walk advances or decides that stock alone. One
 * ListingHostState passes through both market selections and the history fetch, and its outage
 * ends up in the build. The accepted count carries over from the first run to the retry, so both
 * fill the same n places.
 */
#include "universe/candidate_universe.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "market/operations.hpp"
#include "universe/conditions.hpp"
#include "universe/constants.hpp"
#include "universe/gainers.hpp"
#include "universe/volume_history.hpp"

namespace universe {
namespace {

using detail::Verdict;
using market::detail::RateGroup;

// The requests of one stock's live checks, cheapest first: N, then O, then
// the two answers of the combined check, sent together.
enum Step : std::size_t { kBars, kBook, kProgram, kInvestor, kSteps };

// The live checks of the tested stocks, run through `requests`: as many stocks
// at once as the sender takes and the build may still need, so that the
// stocks tested, and the list accepted, are those of a walk one stock at a
// time in the sorted order.
class CheckWalk {
 public:
  // Holds `tested` by reference and numbers stocks by their position in it, so the vector must
  // outlive the walk and keep its order and size.
  CheckWalk(const std::vector<Candidate>& tested, std::size_t n, const BuildContext& context,
            CheckRequests& requests)
      : tested_(tested),
        n_(n),
        members_(context.members.begin(), context.members.end()),
        requests_(requests),
        passed_(tested.size(), false),
        probes_(tested.size()) {}

  // Checks `order` (indices into the tested stocks, ascending). Returns the
  // new stocks whose check got no answer and, on a `retry`, those of `order`
  // not reached because the list was full.
  std::vector<std::size_t> run(const std::vector<std::size_t>& order, bool retry,
                               const std::function<void()>& checked) {
    std::vector<std::size_t> unanswered;
    std::size_t next = 0;
    std::size_t in_flight = 0;
    const std::size_t width = std::max<std::size_t>(requests_.width(), 1);
    const auto decide = [&](std::size_t i, Verdict verdict) {
      --in_flight;
      // A member without an answer counts as accepted and takes one of the n places, so it is not
      // asked again on the retry.
      if (verdict == Verdict::unknown && members_.contains(tested_[i].code)) {
        ++kept_unanswered_;
        verdict = Verdict::holds;
      }
      if (verdict == Verdict::holds) {
        passed_[i] = true;
        ++accepted_;
      } else if (verdict == Verdict::unknown) {
        unanswered.push_back(i);
      }
      if (checked) checked();
    };
    for (;;) {
      // Every stock in flight might still pass, so it reserves a place: with n = 30 and 28
      // accepted, at most 2 are under way, whatever the width. This keeps accepted_ from exceeding
      // n_, and a failure frees the place for the next stock in order.
      while (next < order.size() && in_flight < width && accepted_ + in_flight < n_) {
        const std::size_t i = order[next++];
        // A retried stock may still hold the two answers of its first round. Left in place, they
        // would let the first new answer decide the stock and the second decide it again, taking
        // in_flight down twice.
        probes_[i] = {};
        ++in_flight;
        send(i, kBars);
      }
      // Nothing is under way, so either the order is used up or the list is full; in both cases no
      // further answer can change the outcome.
      if (in_flight == 0) {
        if (retry)
          unanswered.insert(unanswered.end(), order.begin() + static_cast<std::ptrdiff_t>(next),
                            order.end());
        break;
      }
      auto answer = requests_.next();
      if (!answer) {  // cut short: the build ends with what it has
        cut_ = true;
        break;
      }
      // Undoes the key made in send: with kSteps = 4, stock 5 at kProgram has key 22, and 22 / 4 =
      // 5, 22 % 4 = 2.
      const std::size_t i = answer->key / kSteps;
      switch (answer->key % kSteps) {
        case kBars:
          if (detail::first_3min_holds(answer->result))
            send(i, kBook);
          else
            decide(i, Verdict::fails);
          break;
        case kBook:
          if (const auto verdict = detail::orderbook_verdict(answer->result);
              verdict != Verdict::holds) {
            decide(i, verdict);
          } else {
            send(i, kProgram);
            send(i, kInvestor);
          }
          break;
        default: {
          // The two answers may come in either order; the first is just stored, and the one that
          // completes the pair decides.
          Probe& probe = probes_[i];
          (answer->key % kSteps == kProgram ? probe.program : probe.investor) =
              std::move(answer->result);
          if (probe.program && probe.investor)
            decide(i, detail::program_and_foreign_verdict(*probe.program, *probe.investor,
                                                          tested_[i].volume));
        }
      }
    }
    return unanswered;
  }

  bool cut() const { return cut_; }

  UniverseBuild result(std::size_t left_unanswered) const {
    UniverseBuild build;
    // Reads the flags in tested order, so the list keeps its descending trading value however the
    // answers arrived.
    for (std::size_t i = 0; i < tested_.size(); ++i)
      if (passed_[i]) build.candidates.push_back(tested_[i]);
    build.kept_unanswered = kept_unanswered_;
    build.left_unanswered = left_unanswered;
    return build;
  }

 private:
  struct Probe {
    std::optional<market::ApiResult> program, investor;
  };

  void send(std::size_t i, Step step) {
    // The fetch runs later, perhaps on another thread, so each lambda takes its own copy of the
    // code.
    const std::string code = tested_[i].code;
    const std::size_t key = i * kSteps + step;
    switch (step) {
      case kBars:
        return requests_.send(RateGroup::MARKET_DATA_CHART, key, [code] {
          return market::fetch_candles(code, "1m", detail::kOpeningBars);
        });
      case kBook:
        return requests_.send(RateGroup::MARKET_DATA, key,
                              [code] { return market::fetch_orderbook(code); });
      case kProgram:
        return requests_.send(RateGroup::STOCK_TRADING_TREND, key,
                              [code] { return market::fetch_program_trades(code, PERSIST_DAYS); });
      default:
        return requests_.send(RateGroup::STOCK_TRADING_TREND, key, [code] {
          return market::fetch_investor_trading(code, PERSIST_DAYS);
        });
    }
  }

  const std::vector<Candidate>& tested_;
  const std::size_t n_;
  const std::set<std::string> members_;
  CheckRequests& requests_;
  std::vector<bool> passed_;
  std::vector<Probe> probes_;
  std::size_t accepted_ = 0;
  std::size_t kept_unanswered_ = 0;
  bool cut_ = false;
};

// Turns a failed market selection into an empty list, so the other market can still fill the pool.
// The history fetch is called without it, so its exceptions reach the caller.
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
                                       const UniverseProgress& progress,
                                       const BuildContext& context) {
  const base::Instant now = base::now_or(reference);
  detail::ListingHostState host;
  // Doubling an n above INT_MAX / 2 would overflow int, so the request is capped instead.
  const int per_market = n > INT_MAX / 2 ? INT_MAX : 2 * n;
  const auto kospi = movers_or_none(
      [&] { return detail::_get_kospi_gainers_with_amount(per_market, now, &host); });
  const auto kosdaq =
      movers_or_none([&] { return detail::_get_kosdaq_gainers(per_market, now, &host); });

  std::vector<Candidate> pool;
  std::set<std::string> codes;
  // A code found in both lists is kept once, as its KOSPI entry, because that list is walked
  // first.
  for (const auto* market : {&kospi, &kosdaq})
    for (const auto& candidate : *market)
      if (codes.insert(candidate.code).second) pool.push_back(candidate);

  // Must follow both selections, since it needs the pool's codes and the host state they leave.
  // After an outage, a stock without history gets its listing volume as a single day, so 1,200,000
  // shares passes the average test and 800,000 fails.
  auto history = detail::_fetch_volume_history(codes, now, &host);
  if (host.outage)
    for (const auto& c : pool)
      if (auto& volumes = history[c.code]; volumes.empty()) volumes.push_back(c.volume);
  std::erase_if(pool,
                [&](const Candidate& c) { return !detail::_passes_avg_volume(c.code, history); });
  std::stable_sort(pool.begin(), pool.end(),
                   [](const Candidate& a, const Candidate& b) { return a.amount > b.amount; });

  // The cap on stocks tested: n = 30 gives 90, n = 10 gives 40, and a smaller pool lowers it
  // further. The long long arithmetic keeps 3n from overflowing.
  const long long attempt_limit = std::max(3LL * n, 40LL);
  const std::size_t to_check =
      n <= 0 ? 0 : static_cast<std::size_t>(std::min<long long>(attempt_limit, pool.size()));
  if (progress && to_check > 0) progress(0, static_cast<int>(to_check));
  pool.resize(to_check);

  SequentialRequests one_by_one;
  CheckWalk walk(pool, static_cast<std::size_t>(std::max(n, 0)), context,
                 context.requests ? *context.requests : one_by_one);
  std::vector<std::size_t> order(pool.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  int checked = 0;
  // Counts decided stocks, not requests; the retry passes no callback, so progress cannot run past
  // to_check.
  auto unanswered = walk.run(order, false, [&] {
    if (progress) progress(++checked, static_cast<int>(to_check));
  });
  // New stocks whose check got no answer are asked once more while there is room.
  if (!walk.cut() && !unanswered.empty()) unanswered = walk.run(unanswered, true, {});
  // After a cut the unanswered stocks are reported as 0, since the walk ended before they could be
  // asked again.
  auto build = walk.result(walk.cut() ? 0 : unanswered.size());
  build.listing_outage = std::move(host.outage);
  return build;
}

}  // namespace universe
