#include "positions/store.hpp"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "base/platform.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "positions/record_error.hpp"
#include "positions/record_json.hpp"

namespace positions {
namespace {

constexpr std::string_view kEntryPriceRefused = "체결가는 0보다 큰 숫자여야 합니다: {}";
constexpr std::string_view kStopPriceRefused = "구조 손절가는 숫자여야 합니다: {}";
constexpr std::string_view kNotAList =
    "포지션 파일이 목록 형식이 아니어서 저장하지 않았습니다. 파일을 옮기거나 고친 뒤 다시 "
    "시도하세요: {}";
constexpr std::string_view kNotSetAside =
    "읽을 수 없는 포지션 파일을 따로 보관하지 못해 저장하지 않았습니다: {}";
constexpr std::string_view kBadRecord = "포지션 파일의 {}번째 기록을 읽을 수 없습니다: {}";
constexpr std::string_view kBadStatus =
    "포지션 파일의 {}번째 기록의 'status' 값이 \"open\"도 \"closed\"도 아닙니다: {}";
constexpr std::string_view kNamelessRecord = "코드와 id가 없는 기록";
constexpr std::string_view kSaveWouldDrop =
    "포지션 파일에 읽을 수 없는 기록이 있어 전체를 다시 쓰지 않았습니다. 그 기록을 고친 뒤 다시 "
    "시도하세요: {}";

// Serialises the store's operations within this program; the file lock does
// the same between programs. Always taken before the file lock.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path lock_path_for(const std::filesystem::path& path) {
  auto lock = path;
  lock += ".lock";
  return lock;
}

struct StoredFile {
  base::Json content = base::Json::array();
  bool exists = false;
  bool parsed = false;  // false for a missing file and for one that could not be read
};

StoredFile read_stored(const std::filesystem::path& path) {
  StoredFile out;
  std::error_code ec;
  out.exists = std::filesystem::exists(path, ec);
  if (!out.exists) return out;
  if (auto value = base::read_json_file(path)) {
    out.content = std::move(*value);
    out.parsed = true;
  }
  return out;
}

// The record at `index` of the stored list. Throws RecordError naming its place.
Position decode_record(const base::Json& list, std::size_t index) {
  try {
    return list[index].get<Position>();
  } catch (const std::invalid_argument& e) {
    throw RecordError(fmt::format(kBadRecord, index + 1, e.what()));
  }
}

std::vector<Position> decode_list(const base::Json& list) {
  std::vector<Position> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(decode_record(list, i));
  return out;
}

bool marked_closed(const base::Json& record) {
  if (!record.is_object()) return false;
  const auto it = record.find("status");
  return it != record.end() && it->is_string() && *it == kStatusClosed;
}

const std::string* text_member(const base::Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return nullptr;
  return &it->get_ref<const std::string&>();
}

// One read-modify-write of the stored list under both locks. `change` edits
// the list and tells whether there is anything to write. A file that exists but
// cannot be read is copied aside before it is replaced; one that holds JSON
// other than a list is never replaced.
void modify_stored(const std::function<bool(base::Json& list)>& change) {
  std::lock_guard lock(store_mutex());
  const auto path = POSITIONS_PATH();
  base::platform::FileLock file_lock(lock_path_for(path));
  StoredFile stored = read_stored(path);
  if (stored.parsed && !stored.content.is_array())
    throw std::runtime_error(fmt::format(kNotAList, base::path_utf8(path)));
  if (!change(stored.content)) return;
  if (stored.exists && !stored.parsed && !base::keep_unparseable_aside(path))
    throw std::runtime_error(fmt::format(kNotSetAside, base::path_utf8(path)));
  base::write_json_file(path, stored.content);
}

base::Json* find_stored(base::Json& list, std::string_view id) {
  for (auto& element : list) {
    if (!element.is_object()) continue;
    auto it = element.find("id");
    if (it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id)
      return &element;
  }
  return nullptr;
}

// Ids are random, so a clash is all but impossible; checking costs nothing and
// keeps every confirmation aimed at one record.
std::string fresh_id(base::Json& list) {
  for (;;) {
    std::string id = base::uuid4().substr(0, 8);
    if (!find_stored(list, id)) return id;
  }
}

void require_entry_price(const base::Json& price) {
  if (!price.is_number() || !std::isfinite(price.get<double>()) || !(price.get<double>() > 0))
    throw std::invalid_argument(fmt::format(kEntryPriceRefused, base::format_as_held(price)));
}

void require_stop_price(const base::Json& price) {
  if (price.is_null()) return;
  if (!price.is_number() || !std::isfinite(price.get<double>()))
    throw std::invalid_argument(fmt::format(kStopPriceRefused, base::format_as_held(price)));
}

}  // namespace

std::filesystem::path POSITIONS_PATH() {
  return base::locations().program_dir / base::utf8_path(kPositionsFileName);
}

Position open_position(const std::string& code, const std::string& name,
                       const base::Json& entry_price, const base::Json& structural_stop_price,
                       std::optional<base::Instant> now) {
  require_entry_price(entry_price);
  require_stop_price(structural_stop_price);
  Position position;
  position.code = code;
  position.name = name;
  position.entry_price = entry_price;
  position.entry_time = base::format_kst_iso(base::now_or(now));
  position.peak_price = entry_price;
  position.structural_stop_price = structural_stop_price;
  modify_stored([&](base::Json& list) {
    position.id = fresh_id(list);
    list.push_back(position);
    return true;
  });
  return position;
}

std::vector<Position> list_open_positions() {
  std::vector<Position> open;
  for (auto& p : detail::_load_all())
    if (p.status == kStatusOpen) open.push_back(std::move(p));
  return open;
}

std::vector<Position> list_all_positions() {
  return detail::_load_all();
}

OpenPositionsScan scan_open_positions() {
  base::Json list;
  {
    std::lock_guard lock(store_mutex());
    list = read_stored(POSITIONS_PATH()).content;
  }
  OpenPositionsScan scan;
  if (!list.is_array()) return scan;
  for (std::size_t i = 0; i < list.size(); ++i) {
    try {
      Position p = decode_record(list, i);
      if (p.status == kStatusOpen) {
        scan.open.push_back(std::move(p));
      } else if (p.status != kStatusClosed) {
        // Without its status it may be an open position: say so rather than
        // leave it unwatched without a word.
        const base::Json status = detail::_value_or_null(list[i], "status");
        scan.unreadable.push_back({record_label(list[i], i + 1),
                                   fmt::format(kBadStatus, i + 1, base::quoted_json(status))});
      }
    } catch (const RecordError& e) {
      if (!marked_closed(list[i]))
        scan.unreadable.push_back({record_label(list[i], i + 1), e.what()});
    }
  }
  return scan;
}

std::string record_label(const base::Json& record, std::optional<std::size_t> place) {
  // A stored name or code may be of any length; the label stays short.
  const auto shown = [](const std::string& text) {
    return base::shortened(text, base::kMaxQuotedJsonCodePoints);
  };
  const std::string* code = text_member(record, "code");
  const std::string* name = text_member(record, "name");
  if (code && name) return fmt::format("{}({})", shown(*name), shown(*code));
  if (code) return shown(*code);
  if (const std::string* id = text_member(record, "id")) return "id " + shown(*id);
  if (record.is_object() && record.contains("id") && !record["id"].is_null())
    return "id " + base::quoted_json(record["id"]);
  return place ? fmt::format("{}번째 기록", *place) : std::string(kNamelessRecord);
}

Position& update_peak_price(Position& position, const base::Json& price) {
  const base::Json held = detail::_number_value(price, "현재가");
  const double new_peak = held.get<double>();
  if (!(new_peak > base::to_number(position.peak_price, "peak_price"))) return position;
  // Only the stored peak changes: the record in hand may predate an exit
  // confirmed meanwhile, whose events, share and status must survive.
  modify_stored([&](base::Json& list) {
    base::Json* stored = find_stored(list, position.id);
    if (!stored) return false;
    auto& stored_peak = (*stored)["peak_price"];
    if (base::is_numeric(stored_peak) && base::to_number(stored_peak, "peak_price") >= new_peak)
      return false;
    stored_peak = held;
    return true;
  });
  position.peak_price = held;
  return position;
}

void under_store_lock(const std::function<void()>& work) {
  std::lock_guard lock(store_mutex());
  base::platform::FileLock file_lock(lock_path_for(POSITIONS_PATH()));
  work();
}

namespace detail {

std::vector<Position> _load_all() {
  std::lock_guard lock(store_mutex());
  // Saves replace the file by renaming, so a reader sees a whole file without
  // taking the file lock.
  return decode_list(read_stored(POSITIONS_PATH()).content);
}

void _save_all(const std::vector<Position>& positions) {
  base::Json list = base::Json::array();
  for (const auto& p : positions) list.push_back(p);
  modify_stored([&](base::Json& stored) {
    for (std::size_t i = 0; i < stored.size(); ++i) {
      try {
        decode_record(stored, i);
      } catch (const RecordError& e) {
        throw std::runtime_error(fmt::format(kSaveWouldDrop, e.what()));
      }
    }
    stored = std::move(list);
    return true;
  });
}

void _update(const Position& position) {
  modify_stored([&](base::Json& list) {
    base::Json* stored = find_stored(list, position.id);
    if (!stored) return false;
    *stored = position;
    return true;
  });
}

std::optional<Position> _change_stored(std::string_view id,
                                       const std::function<void(Position&)>& change) {
  std::optional<Position> result;
  modify_stored([&](base::Json& list) {
    base::Json* stored = find_stored(list, id);
    if (!stored) return false;
    Position p = stored->get<Position>();
    change(p);
    *stored = p;
    result = std::move(p);
    return true;
  });
  return result;
}

}  // namespace detail
}  // namespace positions
