/*
 * Maps a row's stale mark to grey text, or to no colour when the mark is absent.
 */
#include "gui/stale_row.hpp"

#include "gui/look.hpp"

namespace gui {

std::optional<QColor> stale_row_colour(const app::SignalRow& row) {
  if (!row.stale_for) return std::nullopt;
  return colour(kStaleGrey);
}

}  // namespace gui
