#pragma once
// The simulator's market clock. The market does not follow the wall clock: it
// runs in its own session time, mapped from the real clock as
//   market minute = anchor minute + (real now - anchor instant) * speed / 60 s,
// so a demo always finds the market open, at any hour, and a speed above 1
// makes bars come faster than one a minute. Only finished minutes exist as
// bars; the price of the moment is the close of the newest finished minute.
// Trades and snapshots are stamped with the real clock instead, because the
// program compares trade stamps with its own clock.
#include <mutex>
#include <vector>

#include "base/time.hpp"
#include "sim/model/trading_calendar.hpp"

namespace sim {

class MarketClock {
 public:
  // `start`: the (fractional) market minute that the real clock's present maps to.
  MarketClock(base::Clock real, double speed, double start);

  base::Instant real_now() const;
  // The fractional market minute of the present.
  double minute_now() const;
  // The newest finished minute.
  MarketMinute last_complete_minute() const;
  base::WallTime market_wall() const;
  double speed() const;
  // The real instant at which the market reached `minute` (fractional): on the
  // newest stretch of running time that passed through it (a change of speed
  // keeps the instants of the minutes before it), else extrapolated on the
  // present mapping. A frozen market's past is laid out before the present at
  // one market minute per real minute.
  base::Instant real_of(double minute) const;

  // Keeps the present market time and changes the rate from now on; 0 freezes it.
  void set_speed(double speed);
  // Makes the present map to `minute` (fractional).
  void set_minute(double minute);
  // Moves market time forward by `minutes` (tests drive a frozen market this way).
  void advance(double minutes);

 private:
  double minute_at(base::Instant real) const;         // caller holds mutex_
  void re_anchor(base::Instant real, double minute);  // caller holds mutex_

  // A stretch of running time that ended at a re-anchoring.
  struct Stretch {
    base::Instant real;
    double from, to;  // market minutes
    double speed;
  };

  base::Clock real_;
  mutable std::mutex mutex_;
  double speed_;
  base::Instant anchor_real_;
  double anchor_minute_;
  std::vector<Stretch> past_;  // the newest last, a few kept
};

}  // namespace sim
