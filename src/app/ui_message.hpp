#pragma once
// What the monitoring worker tells the window: a kind and its payload, sent
// through a first-in first-out queue, the worker's only way to the window.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/chart_series.hpp"
#include "app/signal_row.hpp"
#include "base/fifo_queue.hpp"
#include "base/json.hpp"
#include "positions/exit_action.hpp"

namespace app {

inline constexpr std::string_view kKindUpdate = "update";           // a line for the update label
inline constexpr std::string_view kKindRows = "rows";               // the cycle's table rows
inline constexpr std::string_view kKindAlert = "alert";             // an entry or exit alert text
inline constexpr std::string_view kKindExitSignal = "exit_signal";  // the position id

struct UiMessage {
  std::string kind;
  std::variant<std::string, std::vector<SignalRow>> payload;
  // Side payload of a "rows" message: the candles the cycle fetched, for the
  // chart. Not part of the message's identity; a drain without a chart ignores it.
  std::shared_ptr<const ChartSnapshot> charts;
  // On an exit signal, the action its alert told of: the window needs it to
  // mark a confirmed take-profit as done.
  std::optional<positions::ExitAction> exit_action;
  // On an update: the line tells of something wrong (a failure, a refusal, a
  // record left out), which the window keeps in view past the routine lines.
  bool warning = false;
  // On an exit signal, the price its alert was raised at, in won: the exit
  // dialog offers it.
  std::optional<double> exit_price = std::nullopt;

  static UiMessage update(std::string text);
  // An update line with `warning` set.
  static UiMessage warning_update(std::string text);
  static UiMessage rows(std::vector<SignalRow> rows,
                        std::shared_ptr<const ChartSnapshot> charts = nullptr);
  static UiMessage alert(std::string text);
  static UiMessage exit_signal(std::string position_id,
                               std::optional<positions::ExitAction> action = std::nullopt,
                               std::optional<double> price = std::nullopt);

  // The payload text; empty for a rows message.
  const std::string& text() const;
  // The rows; empty for any other kind.
  const std::vector<SignalRow>& row_list() const;

  // By kind and payload, what the window shows; the exit action and the
  // warning flag ride along.
  bool operator==(const UiMessage& other) const {
    return kind == other.kind && payload == other.payload;
  }
};

using UiQueue = base::FifoQueue<UiMessage>;

// {"kind": ..., "payload": text or the list of row objects, "exit_action"
// only when present}.
void to_json(base::Json& out, const UiMessage& message);

}  // namespace app
