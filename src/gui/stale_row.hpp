#pragma once
// The look of a signal row kept from an earlier cycle: its answers failed or
// came late this time, so its figures are not live.
#include <QColor>
#include <optional>
#include <string_view>

#include "app/signal_row.hpp"

namespace gui {

inline constexpr std::string_view kStaleGrey = "#8c8c8c";

// The text colour of such a row, whatever its age: grey, next to the live
// rows' black; none for a live row. A signal row keeps its background, so a
// held signal still stands out, but reads as old.
std::optional<QColor> stale_row_colour(const app::SignalRow& row);

}  // namespace gui
