/*
 * Decides what a confirmed sale counts as and records it on the stored position. confirmed_exit
 * turns the sold share into an ExitAction; apply_exit checks that action, builds the event and
 * hands both to record_exit inside the store's locked change. The subtraction there runs on the
 * stored record, not on the caller's copy, which is replaced only once the change has succeeded.
 */
#include "positions/apply_exit.hpp"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/numbers.hpp"
#include "positions/record_error.hpp"
#include "positions/record_json.hpp"
#include "positions/store.hpp"

namespace positions {
namespace {

constexpr std::string_view kNotStored = "저장된 포지션을 찾을 수 없습니다: {}({}) id {}";
constexpr std::string_view kUnknownMark = "알 수 없는 표시 항목입니다: {}";
constexpr std::string_view kAlreadyClosed =
    "이미 청산이 끝난 포지션이라 다시 확인 처리할 수 없습니다: {}({}) id {}";

// A remaining share this close to zero is what is left of decimal quantities
// that add up to the whole position (33.3 + 33.3 + 33.4), not shares still held.
constexpr double kNothingLeftPct = 1e-9;

// Relies on apply_exit having checked the marks: a flag other than "tp1_done" sets tp2_done.
void record_exit(Position& position, const ExitAction& action, ExitEvent event) {
  position.events.push_back(std::move(event));
  if (action.marks) {
    for (const auto& [flag, value] : *action.marks)
      (flag == "tp1_done" ? position.tp1_done : position.tp2_done) = value;
  }
  if (action.type == kFullExit) {
    position.remaining_pct = 0;
    position.status = kStatusClosed;
    return;
  }
  // A partial exit can close the position too: 33.4 left less 33.4 sold is zero. A result below
  // zero, such as 40 less 60, also ends as 0 and closed.
  const base::Json left =
      base::num_sub(detail::_number_value(position.remaining_pct, "remaining_pct"),
                    position.events.back().qty_pct);
  if (left.get<double>() <= kNothingLeftPct) {
    position.remaining_pct = 0;
    position.status = kStatusClosed;
  } else {
    position.remaining_pct = left;
  }
}

}  // namespace

ExitAction confirmed_exit(const Position& position, const base::Json& sold_pct,
                          const std::optional<ExitAction>& take_profit) {
  const double remaining = base::to_number(position.remaining_pct, "remaining_pct");
  // With 50 remaining, 100 sold becomes a full exit of 50, while 30 sold stays a partial exit of
  // 30.
  const bool full = base::to_number(sold_pct, "qty_pct") >= remaining;
  ExitAction action;
  action.type = full ? kFullExit : kPartialExit;
  action.reason = kManualReason;
  action.qty_pct = full ? base::Json(remaining) : sold_pct;
  // A full exit carries no marks: it closes the position, so no take-profit step is left to track.
  if (!full && take_profit) action.marks = take_profit->marks;
  return action;
}

Position& apply_exit(Position& position, const ExitAction& action, const base::Json& exit_price,
                     std::optional<base::Instant> now) {
  // Runs before the store is reached, since record_exit cannot tell an unknown flag from tp2_done.
  if (action.marks) {
    for (const auto& [flag, value] : *action.marks)
      if (flag != "tp1_done" && flag != "tp2_done")
        throw RecordError(fmt::format(kUnknownMark, flag));
  }
  ExitEvent event;
  event.time = base::format_kst_iso(base::now_or(now));
  event.type = action.type;
  event.reason = action.reason;
  event.qty_pct = detail::_number_value(action.qty_pct, "qty_pct");
  event.price = detail::_number_value(exit_price, "청산가");
  auto stored = detail::_change_stored(position.id, [&](Position& p) {
    // Checked on the stored record under the lock: a second confirmation
    // of the same exit would otherwise be counted twice by the risk gate.
    if (p.status == kStatusClosed)
      throw std::runtime_error(fmt::format(kAlreadyClosed, p.name, p.code, p.id));
    record_exit(p, action, event);
  });
  if (!stored)
    throw std::runtime_error(fmt::format(kNotStored, position.name, position.code, position.id));
  position = std::move(*stored);
  return position;
}

}  // namespace positions
