/*
 * Draws the daily figures of one stock on one date. daily_row opens a random stream keyed by seed,
 * stock and date and hands it to one of two builders. Both fix the close first, work back to the
 * previous close, place open, high and low around them, and let finish derive the rest. The order
 * of the draws is part of the result: a draw added or moved changes the figures drawn after it.
 */
#include "sim/model/daily_rows.hpp"

#include <algorithm>
#include <cmath>

#include "sim/model/seeded_random.hpp"
#include "sim/model/tick_size.hpp"

namespace sim {
namespace {

double round2(double x) {
  return std::round(x * 100) / 100;
}

double normal(Stream& s) {
  // Box-Muller: two uniform draws give one standard normal value. The floor on a keeps the
  // logarithm finite and limits the result to about 7.4 either way.
  const double a = std::max(s.unit(), 1e-12), b = s.unit();
  return std::sqrt(-2 * std::log(a)) * std::cos(6.283185307179586 * b);
}

// Needs the four prices, the previous close and the volume to be set already, and must run again
// when one of them changes.
void finish(DailyRow& r) {
  r.change = r.close - r.prev_close;
  r.change_pct = r.prev_close > 0 ? round2(r.change / r.prev_close * 100) : 0;
  r.change_code = r.change > 0 ? 1 : r.change < 0 ? 2 : 3;
  r.amount = std::round(r.volume * (r.open + r.high + r.low + r.close) / 4);
}

// Would the listing filters of the candidate universe keep this row?
bool looks_like_mover(const DailyRow& r) {
  return r.change_pct >= 2.0 && r.change_pct <= 15.0 && r.close >= 5'000 && r.low < r.open &&
         r.close > r.open;
}

DailyRow scripted_row(const StockProfile& stock, Stream& s) {
  DailyRow r;
  r.close = round_to_tick(stock.anchor_price * s.range(0.99, 1.01));
  const double rise = s.range(0.03, 0.12);
  // Worked back from the close: 10,300 with a rise of 0.03 gives 10,000.
  r.prev_close = round_to_tick(r.close / (1 + rise));
  r.open = round_to_tick(r.prev_close * (1 + rise * s.range(0.15, 0.6)));
  // The open is meant to cover at most 60 % of the rise, but rounding can lift it to the close
  // when the rise spans few ticks. One tick down keeps the close above the open.
  if (r.open >= r.close) r.open = r.close - tick_size(r.close);
  r.low = round_to_tick(r.open * (1 - s.range(0.004, 0.02)));
  if (r.low >= r.open) r.low = r.open - tick_size(r.open);
  r.high = std::max(r.close, round_to_tick(r.close * (1 + s.range(0, 0.012))));
  r.volume = std::round(stock.daily_volume * s.range(0.85, 1.3));
  finish(r);
  return r;
}

DailyRow quiet_row(const StockProfile& stock, Stream& s) {
  DailyRow r;
  r.close = round_to_tick(stock.anchor_price * s.range(0.985, 1.015));
  if (stock.kind == StockKind::Suspended || stock.daily_volume <= 0) {
    // Nothing traded: open, high, low, volume and amount keep their zeros.
    r.prev_close = r.close;
    r.change_code = stock.kind == StockKind::Suspended ? 0 : 3;
    return r;
  }
  // The clamp also keeps the divisor 1 + pct between 0.701 and 1.299.
  const double pct = std::clamp(0.3 + 3.0 * normal(s), -29.9, 29.9) / 100;
  r.prev_close = round_to_tick(r.close / (1 + pct));
  r.open = round_to_tick(r.prev_close * (1 + pct * s.range(-0.3, 0.9)));
  // Open and close take part themselves, so rounding cannot leave the high below either.
  r.high = std::max(
      {r.open, r.close, round_to_tick(std::max(r.open, r.close) * (1 + s.range(0, 0.02)))});
  r.low = std::min(
      {r.open, r.close, round_to_tick(std::min(r.open, r.close) * (1 - s.range(0, 0.02)))});
  r.volume = std::max(1.0, std::round(stock.daily_volume * std::exp(0.5 * normal(s))));
  finish(r);
  if (looks_like_mover(r) && r.amount > kQuietMoverAmountCap) {
    // Turns a target amount back into shares: at a mean price of 10,000 and a draw of 0.5, 45e9 *
    // 0.5 / 10,000 gives 2,250,000 shares. The prices stay, and finish recomputes the amount.
    const double price = (r.open + r.high + r.low + r.close) / 4;
    r.volume = std::floor(kQuietMoverAmountCap * s.range(0.3, 0.95) / price);
    finish(r);
  }
  return r;
}

}  // namespace

DailyRow daily_row(const StockProfile& stock, Date date, std::uint64_t seed) {
  Stream s(key_of(seed, static_cast<std::uint64_t>(Purpose::Daily), stock.key,
                  static_cast<std::uint64_t>(date.time_since_epoch().count())));
  return stock.scripted ? scripted_row(stock, s) : quiet_row(stock, s);
}

}  // namespace sim
