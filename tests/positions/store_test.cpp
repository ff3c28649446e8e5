/*
 * Runs the position store against a real file in a temporary folder and checks both what a change
 * writes and what it must leave alone. A test usually opens positions, changes them through a peak
 * update, an exit or a direct update, then reads the result back through the list functions or as
 * raw JSON. Caller copies and the file can drift apart, and several tests depend on that: a stale
 * copy must not undo what was stored since. Where nothing may be written, the file's text is taken
 * before the call and compared after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "base/json_file.hpp"
#include "base/time.hpp"
#include "positions/apply_exit.hpp"
#include "positions/record_error.hpp"
#include "positions/store.hpp"
#include "support/deep_json.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;
using positions::Position;
namespace fs = std::filesystem;

// Every instant falls on one fixed day, so the expected entry times don't depend on when the test
// runs.
base::Instant kst(int h, int m, int s, int us = 0) {
  return base::from_kst_wall(base::wall_of({2026, 3, 19, h, m, s, us}));
}

std::string file_text(const fs::path& path) {
  return base::read_file_bytes(path).value();
}

class PositionStore : public ::testing::Test {
 protected:
  test_support::TempDir temp_;
  // Members are built in the order declared: the folder first, then the redirected locations, then
  // the path asked for under them. With another order the path could point outside the temporary
  // folder.
  test_support::ScopedLocations where{temp_.path()};
  fs::path path = positions::POSITIONS_PATH();

  // Writes the file the way another writer might have left it: indented by 4,
  // so a test can tell whether the store rewrote it.
  void write_foreign(const Json& content) { base::write_json_file(path, content, {.indent = 4}); }
  // The file's folder must exist by now, because directory_iterator throws on a missing one.
  std::vector<fs::path> side_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      if (e.path().filename().string().starts_with("포지션.json.unreadable-"))
        out.push_back(e.path());
    return out;
  }
};

TEST_F(PositionStore, FirstEntryCreatesAOneElementList) {
  EXPECT_EQ(path.filename(), base::utf8_path("포지션.json"));
  EXPECT_EQ(path.parent_path(), where.value().program_dir);

  const Position p = positions::open_position("005930", "삼성전자", 72000, nullptr, kst(10, 0, 0));
  EXPECT_TRUE(std::regex_match(p.id, std::regex("[0-9a-f]{8}"))) << p.id;
  // Comparing the whole text fixes the member order, the indent of 2, the unescaped Korean and the
  // integer prices, none of which a comparison of parsed JSON would fully show.
  EXPECT_EQ(file_text(path), R"([
  {
    "id": ")" + p.id + R"(",
    "code": "005930",
    "name": "삼성전자",
    "entry_price": 72000,
    "entry_time": "2026-03-19T10:00:00+09:00",
    "peak_price": 72000,
    "structural_stop_price": null,
    "remaining_pct": 100,
    "tp1_done": false,
    "tp2_done": false,
    "status": "open",
    "events": []
  }
])");

  // A fractional price beside an integer stop shows that each number keeps its kind through the
  // file. The quarter second gives ".250000" in the entry time, while the whole second above has
  // no fraction.
  const Position q =
      positions::open_position("035720", "카카오", 41250.5, 40900, kst(10, 1, 2, 250000));
  EXPECT_NE(q.id, p.id);
  const auto all = positions::list_all_positions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], p);
  EXPECT_EQ(all[1], q);
  EXPECT_EQ(all[1].entry_time, "2026-03-19T10:01:02.250000+09:00");
  EXPECT_TRUE(all[1].entry_price.is_number_float());
  EXPECT_TRUE(all[1].structural_stop_price.is_number_integer());
}

TEST_F(PositionStore, RefusesUnusableEntryAndStopPrices) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    // The prices are Json rather than double so that text and null can reach the check too:
    // "72000" is refused although it looks like a number.
    Json price, stop;
  } cases[] = {{0, nullptr},       {-100, nullptr},    {nan, nullptr}, {inf, nullptr},
               {"72000", nullptr}, {nullptr, nullptr}, {72000, nan},   {72000, "7만"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(base::dump_json(c.price, -1) + " / " + base::dump_json(c.stop, -1));
    try {
      positions::open_position("005930", "삼성전자", c.price, c.stop);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).find("숫자") != std::string::npos) << e.what();
    }
    // A refused entry must not even create the file. The cases share one folder, so a file left by
    // one case would fail the later ones as well.
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(PositionStore, PeakRisesOnlyOnAHigherPriceAndOnlyThePeakIsStored) {
  Position p = positions::open_position("005930", "삼성전자", 10000, nullptr, kst(10, 0, 0));
  // The store writes with an indent of 2 and this with 4, so even a rewrite with unchanged values
  // would alter the text.
  write_foreign(Json::array({Json(p)}));
  const std::string untouched = file_text(path);

  positions::update_peak_price(p, 10000);
  EXPECT_EQ(file_text(path), untouched) << "an equal price must write nothing";

  // The worker's copy predates a full exit confirmed on the window thread.
  Position worker_copy = positions::list_open_positions().at(0);
  // The exit is applied to a second copy and saved, so the file says closed while worker_copy
  // still says open with 100 remaining.
  Position dialog_copy = worker_copy;
  positions::apply_exit(dialog_copy, {"전량청산", "수동 확인", 100, std::nullopt}, 9950,
                        kst(10, 5, 0));

  // The addresses are compared to show that the call returns the caller's own object, updated in
  // place, and not a copy.
  EXPECT_EQ(&positions::update_peak_price(worker_copy, 10001), &worker_copy);
  EXPECT_EQ(worker_copy.peak_price, 10001);
  // Only the peak may come from the stale copy. Had it been stored whole, the position would be
  // open again and its exit event gone.
  const Position stored = positions::list_all_positions().at(0);
  EXPECT_EQ(stored.peak_price, 10001);
  EXPECT_EQ(stored.status, "closed");
  EXPECT_EQ(stored.remaining_pct, 0);
  ASSERT_EQ(stored.events.size(), 1u);
  EXPECT_EQ(stored.events[0].price, 9950);

  // Another program raised the stored peak further meanwhile: it is not lowered.
  Position old = stored;
  // The stored peak is now 12000 and the worker's 10001. A price of 11000 raises the worker's
  // copy, but the file keeps the higher 12000.
  old.peak_price = 12000;
  positions::detail::_update(old);
  positions::update_peak_price(worker_copy, 11000);
  EXPECT_EQ(worker_copy.peak_price, 11000);
  EXPECT_EQ(positions::list_all_positions().at(0).peak_price, 12000);
}

TEST_F(PositionStore, UpdateReplacesByIdAndIgnoresUnknownIds) {
  Position a = positions::open_position("000660", "SK하이닉스", 180000, nullptr, kst(9, 30, 0));
  Position b = positions::open_position("005930", "삼성전자", 72000, nullptr, kst(9, 31, 0));
  b.name = "삼성전자우";
  positions::detail::_update(b);
  // Rewriting the same content with the other indent gives a baseline that any later save by the
  // store would change.
  write_foreign(base::read_json_file(path).value());
  const std::string before = file_text(path);

  // Apart from its id and status the stranger equals the first record, so matching by code, or
  // adding it as new, would change the file.
  Position stranger = a;
  stranger.id = "ffffffff";
  stranger.status = "closed";
  positions::detail::_update(stranger);
  EXPECT_EQ(file_text(path), before);

  const auto all = positions::list_all_positions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], a);
  EXPECT_EQ(all[1].name, "삼성전자우");
}

TEST_F(PositionStore, ListsOpenOnesAndAllInFileOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i)
    ids.push_back(positions::open_position("00000" + std::to_string(i), "종목", 1000 + i).id);
  // Full exits close the first and third of four. The full list still holds all four in file
  // order, and the open list keeps the second and fourth in that order.
  for (int i : {0, 2}) {
    Position p = positions::list_all_positions().at(i);
    positions::apply_exit(p, {"전량청산", "수동 확인", 100, std::nullopt}, 1000);
  }
  auto ids_of = [](const std::vector<Position>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
  };
  EXPECT_EQ(ids_of(positions::list_all_positions()), ids);
  EXPECT_EQ(ids_of(positions::list_open_positions()), (std::vector<std::string>{ids[1], ids[3]}));
}

TEST_F(PositionStore, UnparseableFileListsNothingAndIsKeptAsideBeforeTheNextSave) {
  // The text stops inside a string, so it can't be parsed at all, unlike valid JSON of the wrong
  // shape.
  const std::string broken = "[{\"id\": \"1a2b3c4d\", \"code\": \"005930\", \"name\": \"삼성";
  fs::create_directories(path.parent_path());
  base::write_file_atomically(path, broken);

  EXPECT_TRUE(positions::list_all_positions().empty());
  EXPECT_TRUE(positions::list_open_positions().empty());
  EXPECT_TRUE(side_files().empty()) << "reading alone sets nothing aside";

  // The first save finds the unreadable text, moves its exact bytes to a side file and starts a
  // new list, which then holds just this entry.
  positions::open_position("005930", "삼성전자", 72000);
  const auto sides = side_files();
  ASSERT_EQ(sides.size(), 1u);
  EXPECT_EQ(file_text(sides[0]), broken);
  EXPECT_EQ(positions::list_all_positions().size(), 1u);

  positions::open_position("035720", "카카오", 41000);
  EXPECT_EQ(side_files().size(), 1u) << "a readable file is not set aside again";
}

TEST_F(PositionStore, ADeeplyNestedFileListsNothingAndIsKeptAsideBeforeTheNextSave) {
  fs::create_directories(path.parent_path());
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    const std::string text = R"([{"id": "1a2b3c4d", "code": "005930", "name": "삼성전자", )"
                             R"("entry_price": 72000, "status": "open", )" +
                             test_support::nested_member("note", depth, 2) + "}]";
    base::write_file_atomically(path, text);
    // Up to and including the depth limit the file is an ordinary list that the next entry joins.
    // Past it, the whole file is handled like one that can't be parsed, although its text is well
    // formed.
    if (depth <= base::kMaxJsonDepth) {
      ASSERT_EQ(positions::list_all_positions().size(), 1u);
      positions::open_position("035720", "카카오", 41000);
      EXPECT_TRUE(side_files().empty());
      EXPECT_EQ(positions::list_all_positions().size(), 2u) << "the nested member is kept";
      continue;
    }
    EXPECT_TRUE(positions::list_all_positions().empty());
    positions::open_position("035720", "카카오", 41000);
    const auto sides = side_files();
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_EQ(file_text(sides[0]), text);
    // Removed so that the next depth starts without side files and the count of one holds again.
    fs::remove(sides[0]);
  }
}

// A record that does not read is named in a short line, however large it is.
TEST_F(PositionStore, AnUnreadableRecordOfAnySizeIsQuotedShort) {
  const std::string huge(1'000'000, 'x');
  // Two kinds of failure: an object whose events are text instead of a list, and an element that
  // is no object at all. Both carry a million characters that could leak into the messages.
  write_foreign(
      Json::array({Json{{"code", huge}, {"name", huge}, {"status", "open"}, {"events", huge}},
                   Json::array({huge})}));
  const auto scan = positions::scan_open_positions();
  ASSERT_EQ(scan.unreadable.size(), 2u);
  for (const auto& r : scan.unreadable) {
    EXPECT_LT(r.label.size(), 1000u) << r.label.substr(0, 80);
    EXPECT_LT(r.error.size(), 1000u) << r.error.substr(0, 80);
    EXPECT_NE(r.error.find("…"), std::string::npos) << r.error.substr(0, 80);
  }
}

TEST_F(PositionStore, JsonThatIsNotAListIsNeverReplaced) {
  write_foreign(Json{{"id", "1a2b3c4d"}, {"code", "005930"}});
  const std::string before = file_text(path);

  EXPECT_TRUE(positions::list_all_positions().empty());
  // An object parses, so it isn't set aside like broken text. Saving throws instead, both for a
  // new entry and for a whole list, and the bytes stay as they were.
  EXPECT_THROW(positions::open_position("005930", "삼성전자", 72000), std::runtime_error);
  EXPECT_THROW(positions::detail::_save_all({}), std::runtime_error);
  EXPECT_EQ(file_text(path), before);
}

TEST_F(PositionStore, RecordsOfOtherShapesSurviveEveryChange) {
  Position p = positions::open_position("005930", "삼성전자", 72000, nullptr, kst(10, 0, 0));
  Json list = base::read_json_file(path).value();
  list[0]["memo"] = "직접 적은 메모";
  // This becomes the second record, and the error below counts from one, hence "2번째".
  list.push_back(Json{{"id", "0badf00d"}, {"tp1_done", "yes"}});
  write_foreign(list);

  try {
    positions::list_all_positions();
    ADD_FAILURE() << "a malformed record must not be listed silently";
  } catch (const positions::RecordError& e) {
    EXPECT_TRUE(std::string(e.what()).find("2번째") != std::string::npos) << e.what();
  }

  // Listing throws on this file, yet a peak update, a partial exit and a new entry must all get
  // past the malformed record and carry it along unchanged.
  positions::update_peak_price(p, 73000);
  positions::apply_exit(p, {"부분청산", "수동 확인", 40.0, std::nullopt}, 73000, kst(10, 3, 0));
  positions::open_position("035720", "카카오", 41000);

  const Json after = base::read_json_file(path).value();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0]["memo"], "직접 적은 메모");
  EXPECT_EQ(after[0].back(), "직접 적은 메모") << "unknown members follow the record's own ones";
  EXPECT_EQ(after[0]["peak_price"], 73000);
  // The exit ratio was given as 40.0, so 100 - 40.0 is stored as the float 60.0 and not as an
  // integer.
  EXPECT_TRUE(after[0]["remaining_pct"].is_number_float());
  EXPECT_EQ(after[0]["remaining_pct"], 60.0);
  EXPECT_EQ(after[1], list[1]);

  // A whole replacement would drop the record that does not read.
  const std::string kept = file_text(path);
  EXPECT_THROW(positions::detail::_save_all({p}), std::runtime_error);
  EXPECT_EQ(file_text(path), kept);
}

TEST_F(PositionStore, ScanHandsRecordsThatDoNotReadApart) {
  const Position open =
      positions::open_position("005930", "삼성전자", 72000, nullptr, kst(10, 0, 0));
  Position closed = positions::open_position("035720", "카카오", 41000, nullptr, kst(10, 1, 0));
  positions::apply_exit(closed, {"전량청산", "수동 확인", 100, std::nullopt}, 40000, kst(10, 2, 0));
  Json list = base::read_json_file(path).value();
  // Two good records come first, so the five added here are the 3rd to the 7th, the numbers the
  // errors below use.
  list.push_back(Json{{"id", 5}});
  list.push_back(Json{{"code", "000660"}, {"name", "SK하이닉스"}, {"entry_time", 5}});
  list.push_back(Json{{"id", "0badf00d"}, {"code", "068270"}, {"entry_price", 1000}});  // no status
  list.push_back(Json{{"status", "closed"}, {"tp1_done", "yes"}});  // closed: nothing to watch
  list.push_back(7);
  write_foreign(list);

  const auto scan = positions::scan_open_positions();
  EXPECT_EQ(scan.open, std::vector<Position>{open});
  std::vector<std::string> labels, errors;
  for (const auto& r : scan.unreadable) {
    labels.push_back(r.label);
    errors.push_back(r.error);
  }
  // A label uses the best the record offers: name with code, the code alone, the id, or else its
  // place in the file. The closed 6th record is malformed too but gives no entry.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"id 5", "SK하이닉스(000660)", "068270", "7번째 기록"}));
  EXPECT_EQ(errors[0],
            "포지션 파일의 3번째 기록을 읽을 수 없습니다: 'id' 값이 문자열이 아닙니다: 5");
  // A missing status is reported as null and not taken for open or closed.
  EXPECT_EQ(errors[2],
            "포지션 파일의 5번째 기록의 'status' 값이 \"open\"도 \"closed\"도 아닙니다: null");
  EXPECT_TRUE(errors[3].starts_with("포지션 파일의 7번째 기록을 읽을 수 없습니다: ")) << errors[3];
  EXPECT_EQ(base::read_json_file(path).value(), list) << "scanning writes nothing";
}

// Both records read, so the replacement is allowed and the one left out of the new list is gone.
TEST_F(PositionStore, SaveAllReplacesTheWholeList) {
  Position a = positions::open_position("005930", "삼성전자", 72000);
  positions::open_position("035720", "카카오", 41000);
  positions::detail::_save_all({a});
  EXPECT_EQ(positions::detail::_load_all(), std::vector<Position>{a});
}

}  // namespace
