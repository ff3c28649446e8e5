/*
 * Keeps a day's market answers, alerts and other frames in one compressed file per KST date, and
 * reads such files back. Callers on any thread hand frames to the installed recorder, which queues
 * them under its mutex; one writer thread takes the queue in batches, joins the frames into text
 * and appends it as zlib blocks. Each block stands alone behind its two lengths, so a file cut
 * short still gives the blocks before the cut. Frames refused while too much is waiting are
 * counted and later marked by a "lost" frame, which the reader reports as a gap.
 */
#include "app/day_record.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/locations.hpp"
#include "market/client_hooks.hpp"

namespace app {
namespace {

// A block longer than this does not read: a cut file's garbage length must
// not make the reader allocate gigabytes.
constexpr std::uint32_t kLargestBlock = 256u << 20;
// A block is written once its frames' text reaches this size, waiting or not.
constexpr std::size_t kLargestBlockText = 4u << 20;

// Lowest byte first whatever the machine's own order: 300 is written as the bytes 44, 1, 0, 0.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Takes unsigned bytes and widens each before shifting, so a byte of 128 or more cannot spread its
// sign into the higher ones. The caller makes sure that four bytes are there.
std::uint32_t get_u32(const unsigned char* in) {
  return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
         std::uint32_t(in[3]) << 24;
}

// One value per thread, so a context set on one thread never labels the answers that another
// thread receives.
thread_local const char* record_context = "other";

// Guards only the pointer below; the recorder has a mutex of its own for its queue and counters.
std::mutex active_mutex;
std::shared_ptr<DayRecorder> active;

}  // namespace

// The date changes at midnight in KST, not UTC: 15:30 UTC on 1 March is already 2 March here.
std::chrono::year_month_day kst_day(base::Instant t) {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(base::to_kst_wall(t)));
}

std::filesystem::path record_folder() {
  return base::locations().program_dir / base::utf8_path(kRecordFolderName);
}

std::string day_text(std::chrono::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", int(day.year()), unsigned(day.month()),
                     unsigned(day.day()));
}

// Accepts exactly the form that day_text writes. Digits are read at fixed places, so "2024-3-01"
// fails on its length, and "2024-02-30" passes the digit test but is refused as a date that does
// not exist.
std::optional<std::chrono::year_month_day> parse_day_text(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, sizes[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < sizes[i]; ++j) {
      const char c = text[starts[i] + j];
      if (c < '0' || c > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  const std::chrono::year_month_day day{std::chrono::year(parts[0]),
                                        std::chrono::month(unsigned(parts[1])),
                                        std::chrono::day(unsigned(parts[2]))};
  if (!day.ok()) return std::nullopt;
  return day;
}

std::filesystem::path day_record_path(std::chrono::year_month_day day) {
  return record_folder() / base::utf8_path(day_text(day) + std::string(kRecordExtension));
}

// Gives the block as it stands in the file: packed length, plain length, then the packed bytes.
// The buffer starts at zlib's worst-case size with 8 bytes kept free in front, and is trimmed once
// the real size is known.
std::string encode_block(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(8 + size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data() + 8), &size,
                           reinterpret_cast<const Bytef*>(text.data()),
                           static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error(fmt::format("기록 압축 실패 (zlib {})", rc));
  out.resize(8 + size);
  std::string head;
  put_u32(head, static_cast<std::uint32_t>(size));
  put_u32(head, static_cast<std::uint32_t>(text.size()));
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

namespace {

struct ReadBlock {
  std::vector<base::Json> frames;
  std::vector<RecordGap> gaps;
};

// The frames of one block, all or none: absent when it does not read whole.
std::optional<ReadBlock> read_block(const unsigned char* packed_bytes, std::uint32_t packed,
                                    std::uint32_t plain) {
  std::string text(plain, '\0');
  uLongf size = plain;
  const int rc = uncompress(reinterpret_cast<Bytef*>(text.data()), &size, packed_bytes, packed);
  // A shorter result than the header promised counts as damage too, not only a zlib error.
  if (rc != Z_OK || size != plain) return std::nullopt;
  ReadBlock block;
  for (std::size_t from = 0; from < text.size();) {
    // The last frame has no line break after it, so a failed search means the end of the text.
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string_view line = std::string_view(text).substr(from, end - from);
    // The second parser is asked only about a line for which the first gives nothing.
    auto frame = base::parse_plain_object(line);
    if (!frame) frame = base::try_parse_json(line);
    if (!frame || !frame->is_object()) return std::nullopt;
    from = end + 1;
    // An answer's body follows its line as received: "b" bytes, then the line end.
    if (const auto length = frame->find("b"); length != frame->end()) {
      // The test on end comes before the subtraction: once a line break was found, from is at most
      // the text's size and the difference cannot wrap around.
      if (!length->is_number_unsigned() || end >= text.size() ||
          length->get<std::size_t>() > text.size() - from)
        return std::nullopt;
      const std::size_t body = length->get<std::size_t>();
      frame->erase("b");
      (*frame)["body"] = text.substr(from, body);
      // For a line of 7 bytes with "b" equal to 5, the body starts at 8 and the next frame at 14.
      // After the last body this steps past the end, which ends the loop.
      from += body + 1;
    } else if (const auto kind = frame->find("k"); kind != frame->end() && *kind == "lost") {
      const auto n = frame->find("n");
      const std::int64_t count =
          n != frame->end() && n->is_number_integer() ? n->get<std::int64_t>() : 0;
      // A missing, non-integer or negative count becomes 0, but the gap itself is still reported.
      block.gaps.push_back(
          {frame_instant(*frame), static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0))});
    }
    block.frames.push_back(std::move(*frame));
  }
  if (block.frames.empty()) return std::nullopt;
  return block;
}

}  // namespace

// Works in three steps: find the block bounds from the lengths alone, unpack the blocks on several
// threads, then join the results in file order. Damage sets cut and keeps what came before it;
// only a file that cannot be opened, or an exception while reading, reaches the caller as a throw.
DayFrames read_day_record(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("기록 파일을 열 수 없습니다: " + base::path_utf8(path));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DayFrames out;
  out.bytes = bytes.size();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Where the blocks are, up to the first whose lengths do not fit the file.
  struct Block {
    std::size_t at;
    std::uint32_t packed, plain;
  };
  std::vector<Block> blocks;
  for (std::size_t at = 0; at < bytes.size();) {
    // Too few bytes for the two lengths: the file ends inside a block's head.
    if (bytes.size() - at < 8) {
      out.cut = true;
      break;
    }
    const std::uint32_t packed = get_u32(data + at), plain = get_u32(data + at + 4);
    // At least 8 bytes remain here, so the subtraction cannot wrap. Both lengths are limited
    // because the plain one decides how much memory read_block allocates.
    if (packed > kLargestBlock || plain > kLargestBlock || bytes.size() - at - 8 < packed) {
      out.cut = true;
      break;
    }
    blocks.push_back({at, packed, plain});
    at += 8 + packed;
  }
  // The blocks read side by side (a day holds tens of thousands); the file
  // ends at the first that does not read whole.
  std::vector<std::optional<ReadBlock>> read(blocks.size());
  // Each worker claims the next index with one atomic step, so no two threads write the same slot
  // of read and the slots need no lock.
  std::atomic<std::size_t> next{0};
  std::mutex failed_mutex;
  std::exception_ptr failed;
  const auto work = [&] {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= blocks.size()) return;
        read[i] = read_block(data + blocks[i].at + 8, blocks[i].packed, blocks[i].plain);
      }
    } catch (...) {
      const std::lock_guard lock(failed_mutex);
      if (!failed) failed = std::current_exception();
      // Moves the counter past the end, so the other workers stop after the block they hold. The
      // exception is kept because one that left a thread's function would end the program.
      next = blocks.size();
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  {
    std::vector<std::jthread> workers;
    // The calling thread works as well, so 3 blocks on a machine with 8 threads start 2 helpers.
    // The enclosing scope joins them before failed and read are looked at.
    for (unsigned t = 1; t < threads && t < blocks.size(); ++t) workers.emplace_back(work);
    work();
  }
  if (failed) std::rethrow_exception(failed);
  for (auto& block : read) {
    // Later blocks may have been read well, but they are dropped: frames after a hole would look
    // as if they followed directly.
    if (!block) {
      out.cut = true;
      break;
    }
    for (auto& frame : block->frames) out.frames.push_back(std::move(frame));
    out.gaps.insert(out.gaps.end(), block->gaps.begin(), block->gaps.end());
    // Frees each block as soon as its frames have moved, rather than holding all of them until the
    // end.
    block.reset();
  }
  return out;
}

// Goes by the date in the file name, not the file's own time. With keep_days 20 on 30 March, the
// record of 10 March stays and that of 9 March goes. Files with another extension or a name that
// is not a date are left alone.
std::size_t remove_old_day_records(base::Instant now, int keep_days) {
  namespace fs = std::filesystem;
  const auto today = std::chrono::sys_days(kst_day(now));
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(record_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (base::path_utf8(path.extension()) != kRecordExtension) continue;
    const auto day = parse_day_text(base::path_utf8(path.stem()));
    if (!day || today - std::chrono::sys_days(*day) <= std::chrono::days(keep_days)) continue;
    // A separate error code, because the loop ends when ec is set: one file that cannot be removed
    // must not stop the others.
    std::error_code gone;
    if (fs::remove(path, gone)) ++removed;
  }
  return removed;
}

base::Json alert_frame(const AlertEvent& alert) {
  base::Json out = base::Json::object();
  out["kind"] = alert.kind == AlertKind::entry  ? "entry"
                : alert.kind == AlertKind::exit ? "exit"
                                                : "other";
  out["code"] = alert.code;
  out["name"] = alert.name;
  out["position_id"] = alert.position_id;
  // A missing action is stored as null, so the member is there in every alert frame.
  out["action"] = alert.action ? base::Json(*alert.action) : base::Json(nullptr);
  out["price"] = alert.price;
  out["text"] = alert.text;
  return out;
}

std::int64_t frame_time(base::Instant t) {
  return t.time_since_epoch().count();
}

// A frame without an integer "t" counts as the epoch, which also decides its file: the writer puts
// it under 1970-01-01.
base::Instant frame_instant(const base::Json& frame) {
  const auto it = frame.find("t");
  if (it == frame.end() || !it->is_number_integer()) return base::Instant{};
  return base::Instant(std::chrono::microseconds(it->get<std::int64_t>()));
}

DayRecorder::DayRecorder(std::filesystem::path folder) : folder_(std::move(folder)) {
  // Started in the body, when all members exist, since the new thread uses the mutex, the queue
  // and the folder at once.
  writer_ = std::thread([this] { _write_loop(); });
}

DayRecorder::~DayRecorder() {
  {
    const std::lock_guard lock(mutex_);
    // Frames dropped at the very end have no later frame to mark their gap.
    push_lost_mark();
    // Set under the mutex, so the writer cannot miss it between testing its condition and falling
    // asleep. The writer returns only when the queue is empty too, so the join waits until the
    // remaining frames have been handled.
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

namespace {

// What a waiting frame holds, roughly: its texts and the object around them.
std::size_t frame_bytes(const base::Json& frame) {
  std::size_t bytes = 256;
  for (const auto& member : frame)
    if (member.is_string()) bytes += member.get_ref<const std::string&>().size();
  return bytes;
}

}  // namespace

// Never waits for the disk: the frame is queued, or dropped and counted when the waiting bytes
// would pass the limit. The size is estimated before the lock is taken, to hold it briefly.
void DayRecorder::record(base::Json frame) {
  const std::size_t bytes = frame_bytes(frame);
  // An alert always goes in: alerts are few and small, and a replay is
  // checked against them.
  const auto kind = frame.find("k");
  const bool alert = kind != frame.end() && *kind == "alert";
  {
    const std::lock_guard lock(mutex_);
    // One frame alone always goes in, however large.
    if (!alert && waiting_bytes_ > 0 && waiting_bytes_ + bytes > kMostWaitingBytes) {
      // Only the first frame of a gap sets its start; the later ones just raise the count.
      if (lost_++ == 0) lost_since_ = frame.value("t", std::int64_t{0});
      ++dropped_;
      if (!failure_) failure_ = "기록 파일 쓰기가 밀려 일부 기록을 버렸습니다";
      return;
    }
    // The mark goes in ahead of the frame that is accepted, so it sits in the record where the
    // dropped ones are missing.
    push_lost_mark();
    queue_.push_back(std::move(frame));
    ++queued_;
    waiting_bytes_ += bytes;
  }
  wake_.notify_one();
}

// The caller holds mutex_. The mark counts in queued_ like any frame, since the writer counts it
// in written_ and flush compares the two.
void DayRecorder::push_lost_mark() {
  if (lost_ == 0) return;
  queue_.push_back({{"k", "lost"}, {"t", lost_since_}, {"n", lost_}});
  ++queued_;
  lost_ = 0;
}

// Returns once the writer has dealt with every queued frame, including those other threads add
// meanwhile. The flag ends the writer's pause for more frames. Frames whose write failed count as
// well, so a full disk does not block the caller; failure() tells of it.
void DayRecorder::flush() {
  std::unique_lock lock(mutex_);
  flushing_ = true;
  wake_.notify_all();
  drained_.wait(lock, [&] { return written_ == queued_; });
  flushing_ = false;
}

std::uint64_t DayRecorder::bytes_written() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

std::optional<std::string> DayRecorder::failure() const {
  const std::lock_guard lock(mutex_);
  return failure_;
}

std::uint64_t DayRecorder::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

// Runs on the writer thread alone. The lock is held only to take the queue and to publish the
// counters, so compression and disk work do not hold up record().
void DayRecorder::_write_loop() {
  std::ofstream out;
  std::optional<std::chrono::year_month_day> open_day;
  std::deque<base::Json> batch;
  std::string text;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything is written
      // The frames of the next moments join this block.
      wake_.wait_for(lock, kBlockWait,
                     [&] { return stopping_ || flushing_ || queue_.size() >= 4096; });
      // The batch was cleared at the end of the last round, so the swap leaves an empty queue. The
      // waiting bytes restart at 0: frames being written no longer count toward the limit.
      batch.swap(queue_);
      waiting_bytes_ = 0;
    }
    std::uint64_t bytes = 0;
    std::optional<std::string> failure;
    // One block for each run of frames of one date, and none above kLargestBlockText.
    const auto write_block = [&](std::chrono::year_month_day day) {
      if (text.empty()) return;
      try {
        // Opened for the first block, for a new date, and again after a failure. Append mode keeps
        // the blocks that an earlier run wrote for the same day.
        if (!open_day || *open_day != day || !out.is_open()) {
          out.close();
          out.clear();
          std::filesystem::create_directories(folder_);
          out.open(folder_ / base::utf8_path(day_text(day) + std::string(kRecordExtension)),
                   std::ios::binary | std::ios::app);
          if (!out) throw std::runtime_error("기록 파일을 열 수 없습니다");
          open_day = day;
        }
        const std::string block = encode_block(text);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out) throw std::runtime_error("기록 파일에 쓸 수 없습니다");
        bytes += block.size();
      } catch (const std::exception& e) {
        if (!failure) failure = e.what();
        out.close();  // opened again for the next block
      }
      // Cleared after a failure as well: those frames are given up, and the next block starts
      // clean, with only its own date's frames.
      text.clear();
    };
    std::optional<std::chrono::year_month_day> text_day;
    for (auto& frame : batch) {
      const auto day = kst_day(frame_instant(frame));
      // Tested before the new frame joins: frames at 23:59:59 and 00:00:01 KST go to two blocks in
      // two files, and a text that has reached the size limit is closed first.
      if (text_day && (*text_day != day || text.size() >= kLargestBlockText))
        write_block(*text_day);
      text_day = day;
      if (!text.empty()) text += '\n';
      // An answer's body goes after its frame's line as it came, neither
      // escaped nor parsed: "b" tells its length.
      std::string body;
      const auto it = frame.find("body");
      const bool has_body = it != frame.end() && it->is_string();
      if (has_body) {
        // Moved out before the erase, which destroys the member it points to.
        body = std::move(it->get_ref<std::string&>());
        frame.erase("body");
        frame["b"] = body.size();
      }
      text += base::dump_json(frame, -1);  // compact: no line break inside the line
      if (has_body) (text += '\n') += body;
    }
    // The loop writes a run only when another frame follows it, so the last one is written here.
    if (text_day) write_block(*text_day);
    // Must come before written_ grows: flush() returns on that count, and its caller may then read
    // the file.
    if (out.is_open()) out.flush();
    const std::size_t count = batch.size();
    batch.clear();
    {
      const std::lock_guard lock(mutex_);
      written_ += count;
      bytes_ += bytes;
      // The first failure stays, so later ones do not hide the original cause.
      if (failure && !failure_) failure_ = failure;
    }
    drained_.notify_all();
  }
}

std::shared_ptr<DayRecorder> active_recorder() {
  const std::lock_guard lock(active_mutex);
  return active;
}

// Makes the recorder the one that record_frame uses and has it receive each market answer; a null
// recorder ends both.
void install_recorder(std::shared_ptr<DayRecorder> recorder, base::Clock clock) {
  {
    const std::lock_guard lock(active_mutex);
    active = recorder;
  }
  if (!recorder) {
    market::detail::set_answer_observer({});
    return;
  }
  // The observer holds only a weak pointer, so it does not keep a replaced recorder and its writer
  // thread alive. Each call locks it for as long as it builds and hands over the frame.
  std::weak_ptr<DayRecorder> weak = recorder;
  market::detail::set_answer_observer(
      [weak, clock = std::move(clock)](const std::string& path, const base::Params& query,
                                       const base::HttpResponse& response,
                                       std::chrono::microseconds took) {
        const auto target = weak.lock();
        if (!target) return;
        base::Json pairs = base::Json::array();
        for (const auto& [key, value] : query) pairs.push_back(base::Json::array({key, value}));
        base::Json frame = base::Json::object();
        frame["k"] = "answer";
        frame["t"] = frame_time(clock ? clock() : base::system_now());
        frame["d"] = took.count();  // since the request began
        // Read when the answer arrives, on the thread that runs this observer.
        frame["c"] = record_context;
        frame["path"] = path;
        frame["query"] = std::move(pairs);
        frame["status"] = response.status;
        frame["body"] = response.body;
        target->record(std::move(frame));
      });
}

// Does nothing without an installed recorder. The members are copied in last, so one named "k" or
// "t" would replace the value set here.
void record_frame(std::string_view kind, base::Instant t, base::Json members) {
  const auto recorder = active_recorder();
  if (!recorder) return;
  base::Json frame = base::Json::object();
  frame["k"] = kind;
  frame["t"] = frame_time(t);
  for (auto& member : members.items()) frame[member.key()] = std::move(member.value());
  recorder->record(std::move(frame));
}

// Remembers the earlier context, so scopes can nest and each restores the one around it. Only the
// pointer is kept: the text must outlive the scope, as a string literal does.
RecordContextScope::RecordContextScope(const char* context) : previous_(record_context) {
  record_context = context;
}

RecordContextScope::~RecordContextScope() {
  record_context = previous_;
}

bool record_enabled(const base::AppSettings& settings) {
  return base::extra_flag(settings, kRecordEnabledKey);
}

// Gives whole days from 0 to 3650: 7.9 becomes 7, -3 becomes 0 and 5000 becomes 3650. A value that
// is not a number, or not finite, gives 20; the finite test comes before the cast because
// converting NaN to int is undefined.
int record_keep_days(const base::AppSettings& settings) {
  const base::Json value = base::setting_or_extra_default(settings, kRecordKeepDaysKey);
  const double days = value.is_number() ? value.get<double>() : 20.0;
  if (!std::isfinite(days)) return 20;
  return static_cast<int>(std::clamp(std::floor(days), 0.0, 3650.0));
}

}  // namespace app
