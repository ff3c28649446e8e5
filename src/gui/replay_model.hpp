#pragma once
// The replay's simulated trades as table records: one trade a row, its sales
// in one cell (every sale on its own line in the tool tip). Window thread only.
#include <array>
#include <string>
#include <vector>

#include "gui/record_table.hpp"
#include "replay/replay_day.hpp"

namespace gui {

inline constexpr int kReplayEntryColumn = 0;
inline constexpr int kReplayCodeColumn = 1;
inline constexpr int kReplayResultColumn = 5;
inline constexpr int kReplayWonColumn = 6;
inline constexpr int kReplayExitsColumn = 7;
extern const std::array<RecordColumn, 8> kReplayColumns;

// "+12,345원", "-800원", "0원".
std::string won_text(double won);
// One sale: "10:41:20 고정손절(-0.8%) 10,800원 100% (-0.92%)".
std::string sale_text(const replay::SimExit& exit);

class ReplayTradeModel : public RecordModel {
 public:
  explicit ReplayTradeModel(QObject* parent = nullptr);

  void set_trades(std::vector<replay::SimTrade> trades);
  const std::vector<replay::SimTrade>& trades() const { return trades_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<replay::SimTrade> trades_;
};

}  // namespace gui
