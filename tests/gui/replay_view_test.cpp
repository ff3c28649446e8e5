// The replay window on hand-made days: the days listed newest first, the
// replay run by the window program's worker while the window goes on, the
// trades and totals shown (side by side with a second settings file), the CSV
// written byte for byte as the console program writes it; a missing, damaged
// or cut record and a cancel said plainly.
#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "app/day_record.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"
#include "base/random.hpp"
#include "gui/candle_chart.hpp"
#include "gui/look.hpp"
#include "gui/record_table.hpp"
#include "gui/replay_charts.hpp"
#include "gui/replay_model.hpp"
#include "gui/replay_view.hpp"
#include "hand_day.hpp"
#include "replay/replay_day.hpp"
#include "window_fixture.hpp"

namespace {

using gui::std_text;
using namespace replay_test;
using namespace std::chrono_literals;

constexpr int kReplayWaitMs = 120'000;  // a child under the sanitizers starts slowly

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A day with a win on the first sale and a loss on the second, then a second
// entry signal five minutes later, which a pause after one loss holds back;
// with `lost` frames dropped by the recorder just before the first cycle.
HandDay two_signal_day(std::uint64_t lost = 0) {
  HandDay day(base::DEFAULT_APP_SETTINGS());
  if (lost > 0) day.lost(std::chrono::milliseconds(-500), lost);
  for (const auto& [second, price] : std::vector<std::pair<int, double>>{
           {0, 10900}, {20, 11010}, {40, 10800}, {320, 10900}, {340, 10850}})
    day.cycle(std::chrono::seconds(second), price);
  return day;
}

class ReplayWindow : public gui_test::WindowTest {
 protected:
  std::filesystem::path write_settings(const char* name, const base::Json& values) {
    const auto path = dir_.path() / base::utf8_path(name);
    base::write_file_atomically(path, base::dump_json(values));
    return path;
  }
  // Runs the view's replay and waits for its end; true when a result is shown.
  static bool run(gui::ReplayView& view) {
    QSignalSpy finished(&view, &gui::ReplayView::replay_finished);
    QTest::mouseClick(view.run_button(), Qt::LeftButton);
    EXPECT_TRUE(view.running());  // the window goes on while the worker plays
    EXPECT_TRUE(finished.wait(kReplayWaitMs));
    return !finished.isEmpty() && finished.takeFirst().at(0).toBool();
  }
  static std::string cell(const gui::ReplayView& view, int row, int column) {
    return std_text(view.table()->text(row, column));
  }
};

TEST_F(ReplayWindow, ShowsTheTradesAndTotalsOfADayAndWritesTheConsoleProgramsCsv) {
  gui::App& app = logged_in_window();
  std::filesystem::create_directories(app::record_folder());
  two_signal_day().write(app::record_folder() / "2026-03-25.moruday");
  HandDay(base::DEFAULT_APP_SETTINGS()).write(app::record_folder() / "2026-03-24.moruday");
  std::ofstream(app::record_folder() / "메모.txt") << "not a record";

  QAction* entry = nullptr;
  for (auto* action : app.menuBar()->findChildren<QAction*>())
    if (action->text() == gui::qt_text("거래일 재생…")) entry = action;
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  gui::ReplayView* view = app.replay_view();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->days()->count(), 2);
  EXPECT_EQ(std_text(view->days()->itemText(0)), "2026-03-25");
  EXPECT_EQ(std_text(view->days()->itemText(1)), "2026-03-24");
  EXPECT_FALSE(view->export_button()->isEnabled());

  const auto paused =
      write_settings("정지1회.json", {{"consecutive_loss_pause", 1}, {"capital", 8000000}});
  const auto unpaused = write_settings("정지없음.json", {{"capital", 8000000}});
  prompter_->file_answers = {paused, unpaused};
  view->choose_settings_file();
  view->choose_compare_file();
  // The worker's progress reaches the bar as it goes, never back, up to the end.
  QSignalSpy progress(view->progress_bar(), &QProgressBar::valueChanged);
  ASSERT_TRUE(run(*view)) << std_text(view->status()->text());
  std::vector<int> seen;
  for (const auto& args : progress) seen.push_back(args.at(0).toInt());
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(seen.front(), 10);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(std_text(view->progress_bar()->text()), "재생 중… 100%");
  EXPECT_FALSE(view->progress_bar()->isVisibleTo(view));

  // The chosen settings: one trade (a win, then a loss), the second signal held back.
  ASSERT_EQ(view->table()->row_count(), 1);
  EXPECT_EQ(cell(*view, 0, gui::kReplayEntryColumn), "10:40:00");
  EXPECT_EQ(cell(*view, 0, gui::kReplayCodeColumn), kCode);
  EXPECT_EQ(cell(*view, 0, 2), kName);
  EXPECT_EQ(cell(*view, 0, 4), "10,900");
  EXPECT_EQ(cell(*view, 0, gui::kReplayWonColumn), "-1,468원");
  const std::string exits = cell(*view, 0, gui::kReplayExitsColumn);
  EXPECT_NE(exits.find("10:40:20 1차익절(+1.0%) 11,010원 40%"), std::string::npos) << exits;
  EXPECT_NE(exits.find("10:40:40 고정손절(-0.8%) 10,800원 60%"), std::string::npos) << exits;
  // The chosen trade's chart: the day's candles, the buy and both sales.
  const gui::CandleChart& chart = *view->chart();
  ASSERT_NE(chart.series(), nullptr);
  EXPECT_EQ(chart.series()->candles.size(), 40u);
  ASSERT_EQ(chart.marks().size(), 3u);
  EXPECT_TRUE(chart.marks()[0].buy);
  EXPECT_EQ(chart.marks()[0].price, 10900);
  // Each on the newest candle the scan held then: the hand-made day's last.
  for (const auto& mark : chart.marks()) EXPECT_EQ(mark.candle, 39);
  EXPECT_EQ(std_text(chart.marks()[2].label), "고정손절");
  // Totals side by side: without the pause the second signal is a second trade.
  EXPECT_EQ(std_text(view->total(-1, 0)), "정지1회.json");
  EXPECT_EQ(std_text(view->total(-1, 1)), "정지없음.json");
  EXPECT_EQ(std_text(view->total(0, 0)), "1");
  EXPECT_EQ(std_text(view->total(0, 1)), "2");
  EXPECT_EQ(std_text(view->total(2, 0)), "1");
  EXPECT_EQ(std_text(view->total(6, 0)), "-1,468원");
  EXPECT_EQ(std_text(view->total(7, 0)), "1회");
  EXPECT_EQ(std_text(view->total(7, 1)), "0회");
  EXPECT_NE(std_text(view->pauses()->toPlainText()).find("10:45:20 ~ 장 끝  연속 1회 손절"),
            std::string::npos);
  // With a settings file of its own the day is not checked against the live alerts.
  EXPECT_TRUE(view->live_line()->text().isEmpty());

  const auto csv = dir_.path() / "보기.csv";
  prompter_->file_answers = {csv};
  QTest::mouseClick(view->export_button(), Qt::LeftButton);
  const auto console_csv = dir_.path() / "콘솔.csv";
  std::ostringstream out, err;
  ASSERT_EQ(replay::run_replay_program(
                {base::path_utf8(app::record_folder() / "2026-03-25.moruday"), "--settings",
                 base::path_utf8(paused), "--csv", base::path_utf8(console_csv)},
                out, err),
            0)
      << err.str();
  EXPECT_EQ(read_bytes(csv), read_bytes(console_csv));
  EXPECT_EQ(read_bytes(csv).substr(0, 3), "\xEF\xBB\xBF");

  // The recorded settings: the day's alerts checked against the live ones
  // (the hand-made day raised none live).
  view->clear_settings_file();
  view->clear_compare_file();
  ASSERT_TRUE(run(*view));
  EXPECT_NE(std_text(view->live_line()->text()).find("실시간 알림 재현"), std::string::npos);
  EXPECT_EQ(std_text(view->total(-1, 0)), "기록된 설정");
  EXPECT_EQ(std_text(view->total(0, 1)), "");
}

// moru-replay --charts: each trade's chart as the window draws it, a PNG a
// trade, with the buy and the sales marked.
TEST_F(ReplayWindow, TheConsoleProgramWritesEachTradesChartAsAPng) {
  const auto file = dir_.path() / "2026-03-25.moruday";
  two_signal_day().write(file);
  const auto folder = dir_.path() / "차트";
  std::ostringstream out, err;
  ASSERT_EQ(replay::run_replay_program({base::path_utf8(file), "--charts", base::path_utf8(folder)},
                                       out, err, gui::write_trade_charts),
            0)
      << err.str();
  EXPECT_NE(out.str().find("차트: 2개"), std::string::npos) << out.str();
  // The recorded settings pause after no loss: the second signal is a second
  // trade, still open at the day's end.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(base::path_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::string>{"01_104000_100001.png", "02_104520_100001.png"}));
  const auto count = [](const QImage& image, const char* colour) {
    const QRgb wanted = QColor(colour).rgb();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == wanted;
    return n;
  };
  const QImage first(gui::qt_text(base::path_utf8(folder / names[0])));
  ASSERT_EQ(first.size(), QSize(gui::kTradeChartWidth, gui::kTradeChartHeight));
  EXPECT_GT(count(first, "#1b7f3a"), 5);  // the buy's mark
  EXPECT_GT(count(first, "#7b2fa8"), 5);  // the sales'
  const QImage second(gui::qt_text(base::path_utf8(folder / names[1])));
  EXPECT_GT(count(second, "#1b7f3a"), 5);
  EXPECT_EQ(count(second, "#7b2fa8"), 0);
}

// The temporary folder pointed at `folder` while it lives.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::filesystem::path& folder) {
    for (const char* name : kNames) {
      saved_.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
      qputenv(name, gui::qt_text(base::path_utf8(folder)).toLocal8Bit());
    }
  }
  ~ScopedTempFolder() {
    for (const auto& [name, value, set] : saved_)
      if (set)
        qputenv(name, value);
      else
        qunsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"TMPDIR", "TMP", "TEMP"};
  std::vector<std::tuple<const char*, QByteArray, bool>> saved_;
};

std::vector<std::filesystem::path> scratch_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (base::path_utf8(entry.path().filename()).starts_with(replay::kWorkFolderPrefix))
      found.push_back(entry.path());
  return found;
}

TEST_F(ReplayWindow, SaysWhatIsWrongWithARecordAndStopsOnCancel) {
  // A window that ended mid-replay left its scratch folder (its lock free):
  // the next replay clears it; the window's own is locked while it has it.
  const auto temp = dir_.path() / "tmp";
  const auto left = temp / (std::string(replay::kWorkFolderPrefix) + base::uuid4());
  std::filesystem::create_directories(left);
  std::ofstream(left / replay::kWorkLockName).put('\0');
  std::ofstream(left / "result.json") << "{}";
  std::filesystem::last_write_time(left, std::filesystem::file_time_type::clock::now() - 5min);
  const ScopedTempFolder scoped_temp(temp);

  HandDay day = two_signal_day();
  const auto whole = dir_.path() / "whole.moruday";
  day.write(whole, 4);
  const std::string bytes = read_bytes(whole);
  const auto cut = dir_.path() / "cut.moruday";
  std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() - 7));
  const auto damaged = dir_.path() / "damaged.moruday";
  std::ofstream(damaged, std::ios::binary) << std::string(64, '\x7f');
  const auto gapped = dir_.path() / "gapped.moruday";
  two_signal_day(1'204).write(gapped);

  gui::ReplayView* view =
      new gui::ReplayView(nullptr, *prompter_, {MORU_WINDOW_PROGRAM, dir_.path() / "none"});
  std::unique_ptr<gui::ReplayView> owned(view);
  EXPECT_FALSE(view->run_button()->isEnabled());  // no day recorded
  EXPECT_NE(std_text(view->status()->text()).find("거래일 기록이 없습니다"), std::string::npos);

  struct Case {
    const char* name;
    std::filesystem::path file;
    bool shown;
    const char* status;
    int rows;
    const char* gap = "";  // what the gap line says; empty: hidden
  };
  const Case cases[] = {
      {"missing", dir_.path() / "없음.moruday", false, "기록 파일을 열 수 없습니다", 0},
      {"damaged", damaged, false, "기록 파일이 손상되어", 0},
      {"cut", cut, true, "파일이 중간에 끊겨 마지막 온전한 기록까지 재생했습니다", 2},
      {"gaps", gapped, true, "재생을 마쳤습니다", 2,
       "기록에 빠진 부분이 있습니다: 10:39:59부터 프레임 1,204개가 기록되지 않았습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompter_->file_answers = {c.file};
    view->choose_record_file();
    ASSERT_EQ(std_text(view->days()->currentText()), base::path_utf8(c.file));
    EXPECT_EQ(run(*view), c.shown);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_NE(std_text(view->status()->text()).find(c.status), std::string::npos)
        << std_text(view->status()->text());
    EXPECT_EQ(view->export_button()->isEnabled(), c.shown);
    // A gap is said, and the check against the live alerts (none in a
    // hand-made day: red) names it as the likely cause.
    EXPECT_EQ(view->gap_line()->isVisibleTo(view), *c.gap != '\0');
    EXPECT_TRUE(std_text(view->gap_line()->text()).starts_with(c.gap))
        << std_text(view->gap_line()->text());
    if (*c.gap != '\0') {
      EXPECT_NE(std_text(view->live_line()->text()).find("10:39:59부터 기록에 빠진 부분이 있어"),
                std::string::npos)
          << std_text(view->live_line()->text());
      EXPECT_EQ(view->live_line()->palette().color(QPalette::WindowText),
                QColor(gui::qt_text(gui::kWarningRed)));
    }
    // The cut loses the last cycle: the second trade (the recorded settings
    // pause after no loss) is left open.
    ASSERT_EQ(view->table()->row_count(), c.rows);
    if (c.rows == 2) {
      EXPECT_NE(cell(*view, 1, gui::kReplayResultColumn).find("미청산"), std::string::npos);
    }
  }

  prompter_->file_answers = {whole};
  view->choose_record_file();
  QSignalSpy finished(view, &gui::ReplayView::replay_finished);
  view->run();
  ASSERT_TRUE(view->running());
  const auto in_use = scratch_folders(temp);
  ASSERT_EQ(in_use.size(), 1u);
  EXPECT_EQ(base::platform::FileLock::try_lock(in_use[0] / replay::kWorkLockName), nullptr);
  view->cancel();
  ASSERT_TRUE(finished.wait(kReplayWaitMs));
  EXPECT_FALSE(finished.takeFirst().at(0).toBool());
  EXPECT_FALSE(view->running());
  EXPECT_EQ(std_text(view->status()->text()), gui::kReplayCancelled);
  EXPECT_TRUE(view->run_button()->isEnabled());
  owned.reset();
  EXPECT_TRUE(scratch_folders(temp).empty());
}

}  // namespace
