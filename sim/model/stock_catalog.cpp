/*
 * Builds the synthetic listing once, in the catalog's constructor, and answers lookups from it. A
 * builder lays down one fixed reference row, then the scripted stocks, then random quiet ones up
 * to the requested total, and sorts them all by market value. Its random values come from the seed
 * and one running counter, so the order and number of draws shape the result. The steps share the
 * sets of used codes and names, so an earlier row keeps its own and a later one must draw again.
 */
#include "sim/model/stock_catalog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "sim/model/seeded_random.hpp"

namespace sim {
namespace {

constexpr std::array<std::string_view, 48> kPrefixes = {
    "가람", "나래", "다온", "라온", "마루", "바다", "새솔", "아름", "자람", "하늘",
    "한결", "누리", "미르", "별빛", "새봄", "솔빛", "은하", "이음", "푸른", "한빛",
    "해솔", "초록", "금강", "백두", "동방", "서해", "남산", "태평", "대성", "신화",
    "청명", "세움", "두리", "가온", "보람", "미래", "단비", "한울", "온빛", "빛누리",
    "참길", "큰솔", "늘봄", "아라", "윤슬", "해든", "다솜", "여울"};
constexpr std::array<std::string_view, 4> kMiddles = {"", "케이", "에스", "디"};
constexpr std::array<std::string_view, 36> kSuffixes = {
    "전자",     "바이오",   "화학",   "제약",       "건설",       "에너지",     "테크",   "소재",
    "반도체",   "로보틱스", "식품",   "물산",       "중공업",     "정밀",       "게임즈", "엔터",
    "헬스케어", "모빌리티", "산업",   "통신",       "시스템",     "홀딩스",     "항공",   "해운",
    "철강",     "제지",     "에코",   "디스플레이", "머티리얼즈", "인더스트리", "메디칼", "파마",
    "네트웍스", "솔루션",   "글로벌", "이노텍"};

// Market shares of the rows, close to a real listing's.
struct MarketShare {
  std::string_view market;
  std::string_view market_id;
  double share;
};
// The shares add up to 1, as pick_market() needs: it walks them as a running total.
constexpr std::array<MarketShare, 4> kMarkets = {{{"KOSPI", "STK", 0.345},
                                                  {"KOSDAQ", "KSQ", 0.589},
                                                  {"KOSDAQ GLOBAL", "KSQ", 0.021},
                                                  {"KONEX", "KNX", 0.045}}};
constexpr std::array<std::string_view, 4> kKosdaqDepts = {"우량기업부", "중견기업부", "벤처기업부",
                                                          "기술성장기업부"};

// The nearest multiple of `step`: 12,345 with step 50 becomes 247 * 50 = 12,350.
double round_to(double value, double step) {
  return std::round(value / step) * step;
}

class Builder {
 public:
  Builder(std::uint64_t seed, int period) : seed_(seed), period_(period) {}

  std::vector<StockProfile> build(CatalogSize size) {
    // The one extra row is the reference stock; with it counted, the number of quiet rows below
    // can't be negative.
    if (size.scripted < 0 || size.total < size.scripted + 1)
      throw std::invalid_argument("catalog: the listing must hold more rows than scripted stocks");
    add_reference();
    for (int i = 0; i < size.scripted; ++i) add_scripted(i, size.scripted);
    const int quiet = size.total - static_cast<int>(stocks_.size());
    for (int i = 0; i < quiet; ++i) add_quiet();
    // Must come after the last add: common_kospi_ holds positions in stocks_, which sorting would
    // make stale. Rows of equal value keep the order they were added in.
    std::stable_sort(stocks_.begin(), stocks_.end(), [](const auto& a, const auto& b) {
      return a.anchor_price * a.shares > b.anchor_price * b.shares;
    });
    return std::move(stocks_);
  }

 private:
  // The counter makes each call a new key even when `a` and `b` repeat. Adding, removing or moving
  // a draw therefore changes every value drawn after it.
  std::uint64_t draw_key(std::uint64_t a, std::uint64_t b = 0) {
    return key_of(seed_, static_cast<std::uint64_t>(Purpose::Catalog), a, b, counter_++);
  }
  double unit() { return unit_of(draw_key(1)); }
  double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // Spreads values evenly by ratio rather than by difference, so half of log_range(1'000, 400'000)
  // falls below 20,000. `lo` must be above zero.
  double log_range(double lo, double hi) {
    return std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * unit());
  }

  std::string fresh_name() {
    for (int attempt = 0; attempt < 10'000; ++attempt) {
      std::string name(kPrefixes[static_cast<std::size_t>(unit() * kPrefixes.size())]);
      // A quarter of the names get a middle part; the index runs from 1 to 3, so the first entry
      // is never picked here.
      if (unit() < 0.25) name += kMiddles[1 + static_cast<std::size_t>(unit() * 3)];
      name += kSuffixes[static_cast<std::size_t>(unit() * kSuffixes.size())];
      // After many collisions a digit is added, which widens the choice of names before the loop
      // gives up.
      if (attempt > 100) name += std::to_string(attempt % 10);
      if (names_.insert(name).second) return name;
    }
    throw std::runtime_error("catalog: ran out of stock names");
  }

  std::string fresh_code(bool letter) {
    for (;;) {
      std::string code;
      if (letter) {
        code = fmt::format("{:04}{}0", static_cast<int>(unit() * 300),
                           static_cast<char>('A' + static_cast<int>(unit() * 26)));
      } else {
        // Gives "000020" to "499910". The last digit is 0 in both forms, which leaves the ending 5
        // to preferred shares.
        code = fmt::format("{:05}0", 2 + static_cast<int>(unit() * 49'990));
      }
      if (codes_.insert(code).second) return code;
    }
  }

  StockProfile base_profile(std::string_view market, std::string_view market_id) {
    StockProfile p;
    p.market = market;
    p.market_id = market_id;
    // KOSDAQ draws from all four departments, KOSDAQ GLOBAL from the first two; KOSPI rows keep an
    // empty one.
    if (market == "KOSDAQ" || market == "KOSDAQ GLOBAL")
      p.dept = kKosdaqDepts[static_cast<std::size_t>(unit() * (market == "KOSDAQ" ? 4 : 2))];
    else if (market == "KONEX")
      p.dept = "일반기업부";
    p.key = draw_key(7);
    return p;
  }

  // Runs first so that no later draw can take this code or name; fresh_code() could otherwise
  // produce 005930 itself.
  void add_reference() {
    StockProfile p = base_profile("KOSPI", "STK");
    p.code = kReferenceCode;
    codes_.insert(p.code);
    p.name = "한결전자";
    names_.insert(p.name);
    p.anchor_price = 72'000;
    p.daily_volume = 12'000'000;
    p.shares = 5'900'000'000;
    stocks_.push_back(std::move(p));
  }

  // Prices sit mostly where one tick is at most 0.1 % of the price, a few
  // where it is up to 0.2 %, as real movers do.
  double scripted_price(int i) {
    switch (i % 6) {
      case 0:
      case 2:
      case 4:
        return round_to(range(10'500, 17'500), 50);
      case 1:
        return round_to(range(105'000, 175'000), 500);
      case 3:
        return round_to(range(26'000, 46'000), 500);
      default:
        return round_to(range(5'600, 9'200), 50);
    }
  }

  // Even `i` goes to KOSPI and odd to KOSDAQ. The shift by 3 puts the two stocks of a pair in
  // different price bands: 4 gives case 2, 5 gives case 5. The episode offset for i = 10 of 30
  // with a period of 390 is 130 or 131; the remainder wraps a sum that reaches the period back to
  // 0.
  void add_scripted(int i, int count) {
    const bool kospi = i % 2 == 0;
    StockProfile p = base_profile(kospi ? "KOSPI" : "KOSDAQ", kospi ? "STK" : "KSQ");
    p.code = fresh_code(false);
    p.name = fresh_name();
    p.scripted = true;
    p.anchor_price = scripted_price(i / 2 + (kospi ? 0 : 3));
    // A day's trading value of 60 to 400 billion won, and never fewer than
    // 1.5 million shares, so the five-day average-volume condition holds.
    p.daily_volume = std::max(1.5e6, std::round(log_range(6e10, 4e11) / p.anchor_price));
    p.shares = std::round(p.daily_volume * range(15, 60));
    // Spread over the episode period so an episode starts somewhere every few minutes.
    p.episode_offset =
        static_cast<int>((static_cast<long long>(i) * period_ / std::max(count, 1) + unit() * 2)) %
        period_;
    // With 30 stocks these are 5 and 26, one from each market. Below 10 the two positions could
    // coincide, as both are 5 at a count of 9.
    p.overheated = count >= 10 && (i == 5 || i == count - 4);
    stocks_.push_back(std::move(p));
  }

  const MarketShare& pick_market() {
    double u = unit(), acc = 0;
    for (const auto& m : kMarkets) {
      acc += m.share;
      if (u < acc) return m;
    }
    // Reached only if rounding leaves the running total just under a draw close to 1.
    return kMarkets[0];
  }

  void add_quiet() {
    const MarketShare& m = pick_market();
    StockProfile p = base_profile(m.market, m.market_id);
    // One draw decides the special kinds, read differently per market: low on KOSPI means
    // preferred, high means REIT, high on KOSDAQ means SPAC, and on KONEX it picks the days
    // without trading.
    const double u = unit();
    p.anchor_price = round_to(log_range(1'000, 400'000), 10);
    // Log-normal around a median of 90,000 shares; one standard deviation up is about 365,000.
    p.daily_volume = std::round(std::exp(std::log(90'000.0) + 1.4 * normal()));
    p.shares = std::round(log_range(5e6, 4e8));
    if (m.market == "KONEX") {
      p.daily_volume = u < 0.6 ? 0 : std::round(log_range(100, 20'000));
      p.shares = std::round(log_range(1e6, 2e7));
    }
    if (m.market == "KOSPI" && u < 0.07 && !common_kospi_.empty()) {
      // A preferred share of a common stock already listed: its code ends in 5.
      const StockProfile& common =
          stocks_[common_kospi_[static_cast<std::size_t>(unit() * common_kospi_.size())]];
      std::string code = common.code.substr(0, 5) + "5";
      std::string name = common.name + "우";
      // A common stock gets at most one preferred share: 012340 yields 012345, and a second try
      // finds that code taken. The row then carries on below as an ordinary stock with the values
      // already drawn.
      if (codes_.insert(code).second && names_.insert(name).second) {
        p.kind = StockKind::Preferred;
        p.code = std::move(code);
        p.name = std::move(name);
        p.anchor_price = round_to(common.anchor_price * range(0.6, 0.9), 10);
        p.shares = std::round(common.shares * range(0.05, 0.2));
        p.daily_volume = std::round(common.daily_volume * range(0.02, 0.1));
        stocks_.push_back(std::move(p));
        return;
      }
    }
    if (m.market == "KOSDAQ" && u > 0.97) {
      p.kind = StockKind::Spac;
      p.dept = "SPAC(소속부없음)";
      p.name = fmt::format("{}스팩{}호", kPrefixes[static_cast<std::size_t>(unit() * 48)],
                           1 + spac_count_++);
      names_.insert(p.name);
      p.anchor_price = round_to(range(1'950, 2'400), 5);
    } else if (m.market == "KOSPI" && u > 0.975) {
      p.kind = StockKind::Reit;
      p.name = fmt::format("{}리츠", kPrefixes[static_cast<std::size_t>(unit() * 48)]);
      // Only the fresh part is recorded in names_, which is enough to keep the longer name unique.
      if (!names_.insert(p.name).second) p.name = fresh_name() + "리츠";
      p.anchor_price = round_to(range(3'500, 6'500), 5);
    } else {
      p.name = fresh_name();
      if (unit() < 0.012) p.kind = StockKind::Suspended;
    }
    p.code = fresh_code(unit() < 0.01);
    // Stores the position the row is about to take, so it must precede the push. Positions stay
    // valid when the vector grows, where pointers would not.
    if (m.market == "KOSPI" && p.kind == StockKind::Common) common_kospi_.push_back(stocks_.size());
    stocks_.push_back(std::move(p));
  }

  // A standard normal value (Box-Muller).
  double normal() {
    // unit() can return 0, whose logarithm is infinite; the floor limits results to about 7.4
    // either way.
    const double a = std::max(unit(), 1e-12), b = unit();
    return std::sqrt(-2 * std::log(a)) * std::cos(6.283185307179586 * b);
  }

  std::uint64_t seed_;
  int period_;
  std::uint64_t counter_ = 0;
  std::vector<StockProfile> stocks_;
  std::set<std::string> names_;
  std::set<std::string> codes_;
  std::vector<std::size_t> common_kospi_;
  int spac_count_ = 0;
};

}  // namespace

StockCatalog::StockCatalog(std::uint64_t seed, CatalogSize size, int episode_period_minutes) {
  if (episode_period_minutes < 60)
    throw std::invalid_argument("catalog: the episode period must be at least 60 minutes");
  stocks_ = Builder(seed, episode_period_minutes).build(size);
  // Indexes the rows by their sorted positions, so stocks_ must not be reordered afterwards.
  for (std::size_t i = 0; i < stocks_.size(); ++i) by_code_.emplace(stocks_[i].code, i);
}

// Returns null for an unknown code; otherwise the pointer refers to the catalog's own row and must
// not outlive it.
const StockProfile* StockCatalog::find(const std::string& code) const {
  const auto it = by_code_.find(code);
  return it == by_code_.end() ? nullptr : &stocks_[it->second];
}

// The order is by market value, not the order in which the scripted stocks were created.
std::vector<const StockProfile*> StockCatalog::scripted() const {
  std::vector<const StockProfile*> out;
  for (const auto& s : stocks_)
    if (s.scripted) out.push_back(&s);
  return out;
}

}  // namespace sim
