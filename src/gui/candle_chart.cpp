/*
 * The setters only store what they are handed and ask for a repaint, and paintEvent works
 * everything else out afresh on each paint. It gathers the levels, fixes one price scale from
 * candles, levels and marks together, and then draws from back to front through that scale: grid,
 * day breaks, volume, wicks, bodies, VWAP, marks, level lines with their labels, and the time
 * axis. The series pointer and the snapshot it points into are stored as a pair, so the candles
 * stay alive between paints.
 */
#include "gui/candle_chart.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/colors.hpp"
#include "base/numbers.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

// Rising candles red and falling ones blue, as Korean quotes show them.
constexpr std::string_view kUp = "#d93025";
constexpr std::string_view kDown = "#1a5fd0";
constexpr std::string_view kUpVolume = "#f2a7a1";
constexpr std::string_view kDownVolume = "#a4c0ee";
constexpr std::string_view kVwap = "#e67e22";
constexpr std::string_view kGrid = "#e4e7e4";
constexpr std::string_view kAxisText = "#777777";
constexpr std::string_view kPlotBackground = "#ffffff";
// A trade's marks in colours of their own, apart from the candles' red and blue.
constexpr std::string_view kBuyMark = "#1b7f3a";
constexpr std::string_view kSellMark = "#7b2fa8";
constexpr double kMarkSize = 9;

constexpr int kLeftMargin = 8;
constexpr int kNameWidth = 74;  // level names, in the right margin beside their prices
constexpr int kPriceWidth = 62;
constexpr int kLeader = 8;  // from a line's end to its label, which may sit apart from it
// The right margin comes to 8 + 74 + 62 + 2 = 146 pixels, so a widget 800 wide leaves 800 - 8 -
// 146 = 646 for the plot.
constexpr int kRight = kLeader + kNameWidth + kPriceWidth + 2;
constexpr int kTop = 24;     // title line
constexpr int kBottom = 18;  // time labels
constexpr int kGap = 6;      // between the price and the volume pane
constexpr double kVolumeShare = 0.22;
constexpr int kLabelHeight = 13;
constexpr double kTextPoints = 8.5;

// Holds views of its label and colour, not copies, so both must refer to text that outlives the
// paint, such as literals.
struct Level {
  double price;
  std::string_view label;
  std::string_view hex;
  Qt::PenStyle style;
};

// A series gives up to four levels and a position up to six; with neither, the result is empty.
// The order is also the drawing order, so where two prices coincide the position's line covers the
// series' line.
std::vector<Level> levels_of(const app::ChartSeries* s,
                             const std::optional<positions::ExitLevels>& p) {
  std::vector<Level> out;
  if (s) {
    if (s->day_high) out.push_back({*s->day_high, "고점", "#8e44ad", Qt::DashLine});
    if (s->previous_5m_high)
      out.push_back({*s->previous_5m_high, "직전5분고점", "#16a085", Qt::DashLine});
    if (s->pullback_low) out.push_back({*s->pullback_low, "눌림저점", "#7f8c8d", Qt::DashLine});
    out.push_back({s->price, "현재가", "#222222", Qt::SolidLine});
  }
  if (p) {
    out.push_back({p->entry, "진입가", "#000000", Qt::SolidLine});
    out.push_back({p->fixed_stop, "고정손절", base::DANGER, Qt::DashLine});
    if (p->structural_stop)
      out.push_back({*p->structural_stop, "구조손절", "#e74c3c", Qt::DotLine});
    out.push_back({p->take_profit_1, "1차익절", base::ACCENT, Qt::DashLine});
    out.push_back({p->take_profit_2, "2차익절", "#1e5a28", Qt::DashLine});
    out.push_back(
        {p->trailing, p->trailing_active ? "추적청산" : "추적(대기)", "#f39c12", Qt::DotLine});
  }
  return out;
}

// Label centres at least one label height apart, each as near its line as
// the room between `top` and `bottom` allows.
std::vector<double> spread_labels(std::vector<double> ys, double top, double bottom) {
  // Indexes are sorted instead of the values, so the result keeps the caller's order and entry i
  // still belongs to level i.
  std::vector<std::size_t> order(ys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return ys[a] < ys[b]; });
  // The first pass goes down the screen and pushes each label below the one before it: centres
  // 100, 105, 200 become 100, 113, 200.
  double next = top;
  for (std::size_t i : order) {
    ys[i] = std::max(ys[i], next);
    next = ys[i] + kLabelHeight;
  }
  // The second pass goes back up from the bottom: with a limit of 110, the centres 100, 113, 200
  // become 84, 97, 110. When the room is too short for all labels, this pass wins, so they keep
  // their spacing and run past `top`.
  double limit = bottom;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    ys[*it] = std::min(ys[*it], limit);
    limit = ys[*it] - kLabelHeight;
  }
  return ys;
}

QString won(double value) {
  return qt_text(base::format_thousands(value));
}

}  // namespace

CandleChart::CandleChart(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(160);
  // Qt then does not erase the background before a paint, so paintEvent has to cover every pixel
  // itself, which its first fillRect does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CandleChart::show_series(std::shared_ptr<const app::ChartSnapshot> snapshot,
                              const app::ChartSeries* series, QString title, QString note) {
  // A null series also lets go of the snapshot, so a chart without candles does not hold old data
  // in memory. A series that is not null must point into this very snapshot.
  snapshot_ = series ? std::move(snapshot) : nullptr;
  series_ = series;
  title_ = std::move(title);
  note_ = std::move(note);
  // This only schedules a paint, so several setters called one after another normally end in a
  // single repaint.
  update();
}

void CandleChart::set_levels(std::optional<positions::ExitLevels> levels) {
  levels_ = levels;
  update();
}

// Marks name their candles by position and stay until replaced, so a caller that changes the
// series has to set marks that match it.
void CandleChart::set_marks(std::vector<ChartMark> marks) {
  marks_ = std::move(marks);
  update();
}

void CandleChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colour(base::BG));
  QFont font = ui_font(kTextPoints);
  painter.setFont(font);

  painter.setPen(colour("#333333"));
  painter.drawText(QRect(kLeftMargin, 2, width() - kLeftMargin * 2, kTop - 4),
                   Qt::AlignLeft | Qt::AlignVCenter, title_);

  // The empty vector stands in when there is no series, so the loops below need no null test.
  const std::vector<app::ChartCandle> none;
  const auto& candles = series_ ? series_->candles : none;
  const auto levels = levels_of(series_, levels_);
  if (candles.empty() && levels.empty()) {
    // Nothing to label on the right or below: the note takes the whole frame.
    const QRectF note_area(kLeftMargin, kTop, std::max(10, width() - 2 * kLeftMargin),
                           std::max(10, height() - kTop - kLeftMargin));
    painter.fillRect(note_area, colour(kPlotBackground));
    painter.setPen(colour(kAxisText));
    painter.drawText(note_area, Qt::AlignCenter | Qt::TextWordWrap, note_);
    return;
  }
  const QRectF plot(kLeftMargin, kTop, std::max(10, width() - kLeftMargin - kRight),
                    std::max(10, height() - kTop - kBottom));
  painter.fillRect(plot, colour(kPlotBackground));

  // Without candles the price pane takes the whole plot. With them, a plot 358 high gives 78.76 to
  // volume and 6 to the gap, which leaves 273.24 for prices.
  const double volume_height = candles.empty() ? 0 : plot.height() * kVolumeShare;
  const QRectF price_pane(plot.left(), plot.top(), plot.width(),
                          plot.height() - volume_height - (candles.empty() ? 0 : kGap));
  const QRectF volume_pane(plot.left(), price_pane.bottom() + kGap, plot.width(), volume_height);

  // The infinities give way to the first price met, and at least one candle or level exists here
  // because of the early return above.
  double lo = INFINITY, hi = -INFINITY, top_volume = 0;
  for (const auto& c : candles) {
    lo = std::min(lo, c.low);
    hi = std::max(hi, c.high);
    top_volume = std::max(top_volume, c.volume);
  }
  for (const auto& l : levels) {
    lo = std::min(lo, l.price);
    hi = std::max(hi, l.price);
  }
  // Marks widen the scale too, so an arrow at a price beyond the candles stays in view. Those with
  // candle -1 count here as well, though they are not drawn.
  for (const auto& m : marks_) {
    lo = std::min(lo, m.price);
    hi = std::max(hi, m.price);
  }
  // Prices from 10000 to 11000 get 50 on each side. When all prices are equal the pad is 1% of the
  // price and at least 1, so hi - lo stays above zero for the division in y_of and the logarithm
  // below.
  const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(hi) * 0.01, 1.0);
  lo -= pad;
  hi += pad;
  auto y_of = [&](double price) {
    return price_pane.bottom() - (price - lo) / (hi - lo) * price_pane.height();
  };

  // Price grid: four steps of a round size.
  const double raw = (hi - lo) / 4;
  // For a range of 1100, raw is 275 and magnitude 100; the factors 1, 2 and 2.5 fall short, so the
  // step is 500. From 9950 to 11050 that draws lines at 10000, 10500 and 11000.
  const double magnitude = std::pow(10, std::floor(std::log10(raw)));
  double step = magnitude;
  for (double f : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (f * magnitude >= raw) {
      step = f * magnitude;
      break;
    }
  painter.setPen(QPen(colour(kGrid), 1));
  for (double p = std::ceil(lo / step) * step; p <= hi; p += step) {
    const double y = y_of(p);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }

  const double slot = candles.empty() ? 0 : plot.width() / static_cast<double>(candles.size());
  // Sixty candles on 646 pixels have slots of about 10.8 and bodies 7 wide. The minimum of 1 keeps
  // bodies visible when candles are packed tightly.
  const double body = std::max(1.0, std::floor(slot * 0.7));
  auto x_of = [&](std::size_t i) { return plot.left() + (static_cast<double>(i) + 0.5) * slot; };

  // Where a new day begins (yesterday's last minutes before today's open): a
  // dashed line and the new day's date, so the gap is not read as one session.
  for (std::size_t i = 0; i < candles.size(); ++i) {
    if (candles[i].day.empty()) continue;
    // Half a slot to the left of the candle's centre is the border with the previous candle, so
    // the line runs between the two days.
    const double x = std::round(x_of(i) - slot / 2) + 0.5;
    painter.setPen(QPen(colour(kAxisText), 1, Qt::DashLine));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    painter.setPen(colour(kAxisText));
    painter.drawText(QRectF(x + 3, plot.top() + 2, 60, kLabelHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, qt_text(candles[i].day));
  }

  // Candles and volume: wicks as one batch of lines per colour, bodies as rectangles.
  std::vector<QLineF> up_wicks, down_wicks;
  std::vector<QRectF> up_bodies, down_bodies, up_volumes, down_volumes;
  for (std::size_t i = 0; i < candles.size(); ++i) {
    const auto& c = candles[i];
    // A candle that closes where it opened counts as rising; its body has no height of its own and
    // is drawn one pixel high.
    const bool up = c.close >= c.open;
    const double x = std::round(x_of(i)) + 0.5;
    (up ? up_wicks : down_wicks).emplace_back(x, y_of(c.high), x, y_of(c.low));
    const double y1 = y_of(std::max(c.open, c.close)), y2 = y_of(std::min(c.open, c.close));
    (up ? up_bodies : down_bodies).emplace_back(x - body / 2, y1, body, std::max(1.0, y2 - y1));
    // Bars are scaled to the largest volume shown, so half of it fills half the pane. When every
    // volume is zero there are no bars, which also avoids dividing by zero.
    if (top_volume > 0) {
      const double h = c.volume / top_volume * volume_pane.height();
      (up ? up_volumes : down_volumes)
          .emplace_back(x - body / 2, volume_pane.bottom() - h, body, h);
    }
  }
  auto fill = [&](const std::vector<QRectF>& rects, std::string_view hex) {
    const QColor c = colour(hex);
    for (const auto& r : rects) painter.fillRect(r, c);
  };
  fill(up_volumes, kUpVolume);
  fill(down_volumes, kDownVolume);
  painter.setPen(QPen(colour(kUp), 1));
  painter.drawLines(up_wicks.data(), static_cast<int>(up_wicks.size()));
  painter.setPen(QPen(colour(kDown), 1));
  painter.drawLines(down_wicks.data(), static_cast<int>(down_wicks.size()));
  // Bodies are painted after the wicks, to hide the part of each wick between open and close.
  fill(up_bodies, kUp);
  fill(down_bodies, kDown);

  // Running VWAP.
  QPolygonF vwap;
  // Candles without a VWAP add no point, so the line joins their neighbours directly across the
  // gap.
  for (std::size_t i = 0; i < candles.size(); ++i)
    if (candles[i].vwap) vwap << QPointF(x_of(i), y_of(*candles[i].vwap));
  if (vwap.size() > 1) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(colour(kVwap), 1.6));
    painter.drawPolyline(vwap);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }

  // A trade's buy and sales, each on its candle.
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const auto& m : marks_) {
    // The negative test comes before the cast, which would turn -1 into a huge index. A mark past
    // the last candle is skipped as well.
    if (m.candle < 0 || static_cast<std::size_t>(m.candle) >= candles.size()) continue;
    const std::size_t at = static_cast<std::size_t>(m.candle);
    // Screen y grows downward, so side = 1 puts a buy below its price. At y = 100 a buy has its
    // tip at 102, its base at 111 and its label from 112; a sale has 98, 89 and a label from 75 to
    // 88.
    const double x = x_of(at), y = y_of(m.price), size = kMarkSize, side = m.buy ? 1 : -1;
    const QColor c = colour(m.buy ? kBuyMark : kSellMark);
    QPolygonF arrow;
    arrow << QPointF(x, y + side * 2) << QPointF(x - size / 2, y + side * (size + 2))
          << QPointF(x + size / 2, y + side * (size + 2));
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(c);
    painter.drawPolygon(arrow);
    // Without this reset, the frame drawn at the very end would be filled with the mark's colour
    // and hide the plot.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(c);
    const QRectF text(x - 60, m.buy ? y + size + 3 : y - size - 3 - kLabelHeight, 120,
                      kLabelHeight);
    painter.drawText(text, Qt::AlignCenter, m.label);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);

  // Levels across the plot; their names and prices in the right margin, spread apart.
  std::vector<double> ys;
  for (const auto& l : levels) ys.push_back(y_of(l.price));
  // A position brings up to ten of them: they may use the whole height of the
  // right margin, beside the volume bars and the title line too.
  const auto label_ys =
      spread_labels(ys, kLabelHeight / 2.0 + 1, height() - kLabelHeight / 2.0 - 1);
  // The line stays at its true price and only the label moves. The short leader from the plot's
  // edge slants to wherever spread_labels put the label.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto& l = levels[i];
    const QColor c = colour(l.hex);
    painter.setPen(QPen(c, 1, l.style));
    painter.drawLine(QPointF(plot.left(), ys[i]), QPointF(plot.right(), ys[i]));
    const double top = label_ys[i] - kLabelHeight / 2.0;
    painter.setPen(QPen(c, 1));
    painter.drawLine(QPointF(plot.right(), ys[i]),
                     QPointF(plot.right() + kLeader - 2, label_ys[i]));
    painter.drawText(QRectF(plot.right() + kLeader, top, kNameWidth, kLabelHeight),
                     Qt::AlignRight | Qt::AlignVCenter, qt_text(l.label));
    const QRectF price_box(plot.right() + kLeader + kNameWidth + 2, top, kPriceWidth - 2,
                           kLabelHeight);
    painter.fillRect(price_box, c);
    painter.setPen(Qt::white);
    painter.drawText(price_box, Qt::AlignCenter, won(l.price));
  }

  // Time labels, about six, on whole slots.
  painter.setPen(colour(kAxisText));
  if (!candles.empty()) {
    // This is the candle count divided by six, rounded up, so there are never more than six
    // labels: 60 candles give every tenth, 7 give every second.
    const std::size_t every = std::max<std::size_t>(1, (candles.size() + 5) / 6);
    for (std::size_t i = 0; i < candles.size(); i += every) {
      if (candles[i].time.empty()) continue;
      const double left = std::clamp(x_of(i) - 25, 0.0, width() - 50.0);
      painter.drawText(QRectF(left, plot.bottom() + 2, 50, kBottom - 2), Qt::AlignCenter,
                       qt_text(candles[i].time));
    }
    // The legend after the title; the right margin belongs to the price labels.
    painter.setPen(colour(kVwap));
    const int after_title = kLeftMargin + painter.fontMetrics().horizontalAdvance(title_) + 16;
    painter.drawText(QRectF(after_title, 2, 100, kTop - 4), Qt::AlignLeft | Qt::AlignVCenter,
                     qt_text("━ VWAP"));
  } else if (!note_.isEmpty()) {
    // Reached only with levels but no candles, since having neither returned early.
    painter.setPen(colour(kAxisText));
    painter.drawText(plot, Qt::AlignCenter | Qt::TextWordWrap, note_);
  }
  painter.setPen(colour(kGrid));
  // An outline one pixel wide covers one pixel more than its rectangle on the right and bottom,
  // hence the -1.
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
}

}  // namespace gui
