#pragma once
// The record of a trading day: every market-data answer the monitor read,
// with its arrival time, the points of its cycles and watch passes that a
// replay needs to retrace them, and every alert raised: the frames, one JSON
// object each, with "k" (its kind) and "t" (microseconds since the epoch).
// One file per KST date in the program folder, appended a block of frames at
// a time; each block is compressed on its own behind its lengths, so a
// program killed mid-write leaves a file that reads up to its last whole block.
//
// Block: 4 bytes little-endian length of the compressed bytes, 4 bytes
// little-endian length of the text, then the zlib stream of the text: one or
// more frames, one a line. An answer's line holds "b", the length of its body,
// which follows that line as received, then a line end; read back, the frame
// holds it as "body".
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/monitor_events.hpp"
#include "base/http_client.hpp"
#include "base/json.hpp"
#include "base/settings.hpp"
#include "base/time.hpp"

namespace app {

inline constexpr std::string_view kRecordFolderName = "거래일기록";
inline constexpr std::string_view kRecordExtension = ".moruday";
inline constexpr std::string_view kRecordEnabledKey = "record_enabled";
inline constexpr std::string_view kRecordKeepDaysKey = "record_keep_days";

// The KST date of an instant.
std::chrono::year_month_day kst_day(base::Instant t);

// The record folder in the program folder, and the file of one KST date
// ("거래일기록/2026-03-25.moruday").
std::filesystem::path record_folder();
std::filesystem::path day_record_path(std::chrono::year_month_day day);
// "2026-03-25" for a date; the date of such a text (absent for anything else).
std::string day_text(std::chrono::year_month_day day);
std::optional<std::chrono::year_month_day> parse_day_text(std::string_view text);

// One block as stored: `text` holds frames, one a line (with the bodies of
// answers as above). Throws std::runtime_error when zlib fails.
std::string encode_block(std::string_view text);

// A stretch the recorder could not keep (its "lost" frame): the time of the
// first frame that went and how many went.
struct RecordGap {
  base::Instant from{};
  std::uint64_t frames = 0;
  bool operator==(const RecordGap&) const = default;
};

struct DayFrames {
  std::vector<base::Json> frames;  // in file order
  bool cut = false;                // the file ends inside a block (or a block does not read)
  std::size_t bytes = 0;           // the file's size
  std::vector<RecordGap> gaps;     // of the frames read, in file order
};
// The frames of a record file up to its last whole block. Throws
// std::runtime_error when the file cannot be opened.
DayFrames read_day_record(const std::filesystem::path& path);

// Removes the record files of dates more than `keep_days` days before the KST
// date of `now` (the folder's other files stay). Gives how many went.
std::size_t remove_old_day_records(base::Instant now, int keep_days);

// The frame of an alert: its kind, code, name, position, action, price, time and text.
base::Json alert_frame(const AlertEvent& alert);

// Appends frames on a writer thread of its own, so that the threads that
// record never wait for compression or the disk. The frames that come within
// kBlockWait of the first one waiting are written as one block (the answers of
// a cycle compress far better together than each alone) and flushed to the
// file: a killed program loses at most that much. A frame goes to the file of
// the KST date of its "t".
//
// The frames waiting for the writer are held to about kMostWaitingBytes: a
// disk that stalls (a network folder, a scanner holding the file) must not
// grow the program without end while the stream goes on at a thousand frames
// a second. Past it, frames are dropped and counted (alerts never are); the
// next frame let in, or the end of the recording, is preceded by a frame
// "lost" with "n", how many went, at the first one's time, so a reader sees
// the gap where it was.
class DayRecorder {
 public:
  static constexpr std::chrono::milliseconds kBlockWait{1000};
  static constexpr std::size_t kMostWaitingBytes = 8u << 20;

  explicit DayRecorder(std::filesystem::path folder);
  ~DayRecorder();  // writes what is queued, then closes
  DayRecorder(const DayRecorder&) = delete;
  DayRecorder& operator=(const DayRecorder&) = delete;

  // Thread-safe; never blocks on the disk.
  void record(base::Json frame);
  // Waits until every frame recorded so far is written and flushed.
  void flush();
  // Bytes appended so far, over every file.
  std::uint64_t bytes_written() const;
  // The first write failure, when one happened (recording goes on trying).
  std::optional<std::string> failure() const;
  // Frames dropped so far because too many were waiting.
  std::uint64_t dropped() const;

 private:
  void _write_loop();
  // Queues the mark of the frames dropped since the last one let in (under mutex_).
  void push_lost_mark();

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<base::Json> queue_;
  bool stopping_ = false;
  bool flushing_ = false;  // flush() waits: no more frames are waited for
  std::uint64_t queued_ = 0, written_ = 0;
  std::size_t waiting_bytes_ = 0;  // of the frames in queue_, as frame_bytes counts them
  std::uint64_t lost_ = 0;         // dropped since the last frame let in
  std::int64_t lost_since_ = 0;    // the "t" of the first of them
  std::uint64_t dropped_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<std::string> failure_;
  std::thread writer_;
};

// The recorder in force for the whole program (absent when recording is
// off): the monitor installs it for its runs, and the request envelope's
// answers reach it through the market client's answer observer.
std::shared_ptr<DayRecorder> active_recorder();
// Installs `recorder` (null: none) and the answer observer that feeds it,
// with `clock` for the answers' arrival times.
void install_recorder(std::shared_ptr<DayRecorder> recorder, base::Clock clock);

// A frame of the given kind at `t` to the recorder in force; nothing without one.
void record_frame(std::string_view kind, base::Instant t,
                  base::Json members = base::Json::object());

// For the calling thread while it lives: whose answers it records, the
// candidate scan's ("scan") or the position watch's ("watch"); a thread
// without one (the health check) records as "other".
class RecordContextScope {
 public:
  explicit RecordContextScope(const char* context);
  ~RecordContextScope();
  RecordContextScope(const RecordContextScope&) = delete;
  RecordContextScope& operator=(const RecordContextScope&) = delete;

 private:
  const char* previous_;
};

// Microseconds since the epoch, as frames carry times, and back.
std::int64_t frame_time(base::Instant t);
base::Instant frame_instant(const base::Json& frame);

// Whether recording is on and how many days to keep, from the live settings
// (the extra defaults when the record lacks them).
bool record_enabled(const base::AppSettings& settings);
int record_keep_days(const base::AppSettings& settings);

}  // namespace app
