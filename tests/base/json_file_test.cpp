/*
 * Checks how JSON is parsed, stored and protected on disk, using real files in temporary folders.
 * Reading is lenient, so that a missing, malformed or too deeply nested file reads as absent,
 * while a write that cannot be done throws. Because an unreadable file looks the same as none, a
 * caller is meant to have it copied aside before replacing it, and the shared configuration file
 * does this within its update. Some tests start this same program again as a child, to get the id
 * of a process that has ended or of one still running.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json_file.hpp"
#include "base/numbers.hpp"
#include "base/platform.hpp"
#include "base/shared_config_file.hpp"
#include "support/child_process.hpp"
#include "support/deep_json.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;

// Folder iteration has no fixed order, so the names are sorted to be comparable with an expected
// list, which must be sorted as well.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

#ifndef _WIN32
// Uses EXPECT because ASSERT cannot return from a function with a value. If stat fails, the zeroed
// struct gives mode 0, which matches none of the modes expected here.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}
#endif

// The id of a process that has ended: this test program, running no test.
std::uint64_t ended_process() {
  // The filter matches no test, so the child ends at once. The wait is needed: on POSIX a child
  // that has ended but was not waited for still holds its process id and could pass for running.
  auto child = test_support::start_child_test("JsonFile.DISABLED_NoSuchTest");
  child.wait();
  return child.id();
}

TEST(JsonFile, WritesAtomicallyAndReadsBack) {
  test_support::TempDir dir;
  const auto path = dir.path() / base::utf8_path("포지션.json");
  const Json value = Json::array({{{"name", "삼성전자"}, {"qty", 60.0}}});
  base::write_json_file(path, value);
  // The exact bytes fix the stored form: two spaces of indent, Korean as plain UTF-8 and not as
  // escapes, 60.0 keeping its fraction, and no line end after the last bracket.
  EXPECT_EQ(*base::read_file_bytes(path),
            "[\n  {\n    \"name\": \"삼성전자\",\n    \"qty\": 60.0\n  }\n]");
  EXPECT_EQ(*base::read_json_file(path), value);
  base::write_json_file(path, {{"a", 1}}, {.indent = -1});
  EXPECT_EQ(*base::read_file_bytes(path), "{\"a\":1}");
  EXPECT_EQ(files_in(dir.path()).size(), 1u) << "no temporary file is left behind";
}

TEST(JsonFile, MissingOrMalformedReadsAsAbsent) {
  test_support::TempDir dir;
  EXPECT_FALSE(base::read_json_file(dir.path() / "none.json"));
  std::ofstream(dir.path() / "bad.json") << "{\"a\": ";
  EXPECT_FALSE(base::read_json_file(dir.path() / "bad.json"));
  EXPECT_FALSE(base::read_json_file(dir.path()));  // a folder
}

TEST(JsonFile, WriteIntoAMissingFolderFailsLoudly) {
  test_support::TempDir dir;
  // The writer does not create folders; the caller has to do that first.
  EXPECT_THROW(base::write_json_file(dir.path() / "no" / "such.json", Json::object()),
               std::runtime_error);
}

TEST(JsonFile, UnparseableFileIsKeptAsideOnceAndPrivately) {
  test_support::TempDir dir;
  const auto path = dir.path() / "p.json";
  std::ofstream(path) << "[{\"half\": ";
#ifndef _WIN32
  ::chmod(path.c_str(), 0644);
#endif
  const auto side = base::keep_unparseable_aside(path);
  ASSERT_TRUE(side);
  EXPECT_EQ(*base::read_file_bytes(*side), "[{\"half\": ");
#ifndef _WIN32
  // Windows files have no mode bits; the per-user folder's ACL keeps them private.
  EXPECT_EQ(mode_of(*side), 0600u) << "the file may hold secrets";
#endif
  // The second call finds the same broken text because the first one copied the file and did not
  // move it. Two copies taken in the same second must not overwrite each other.
  const auto second = base::keep_unparseable_aside(path);
  ASSERT_TRUE(second) << "a second copy in the same second takes the next free name";
  EXPECT_NE(*second, *side);
  EXPECT_EQ(*base::read_file_bytes(*side), "[{\"half\": ") << "the first copy is kept";

  base::write_json_file(path, Json::array());
  EXPECT_FALSE(base::keep_unparseable_aside(path)) << "a good file is not copied";
  // A caller can ask for more than valid JSON. The file now holds an array, which parses but is
  // not the object wanted, so it is kept aside too.
  const auto is_object = [](const Json& v) { return v.is_object(); };
  EXPECT_TRUE(base::keep_unparseable_aside(path, is_object)) << "nor one the caller accepts";
}

// Valid JSON over the cap its reader sets reads as nothing, so it must not be
// replaced either: it is copied as it stands.
TEST(JsonFile, AFileOverItsReadersCapIsKeptAsideWhole) {
  test_support::TempDir dir;
  const auto path = dir.path() / "alerts.json";
  const std::string big = base::dump_json(Json::array({std::string(5000, 'x')}));
  // Binary mode stops Windows from widening line ends, so the file is exactly big.size() bytes
  // long and the checks at the cap and one byte below it are exact.
  std::ofstream(path, std::ios::binary) << big;
#ifndef _WIN32
  ::chmod(path.c_str(), 0644);
#endif
  EXPECT_FALSE(base::keep_unparseable_aside(path, {}, big.size())) << "at the cap it is read";
  const auto side = base::keep_unparseable_aside(path, {}, big.size() - 1);
  ASSERT_TRUE(side);
  EXPECT_EQ(*base::read_file_bytes(*side), big);
#ifndef _WIN32
  EXPECT_EQ(mode_of(*side), 0600u);
#endif
  // The cap governs reading only. Even at 100 bytes the copy holds the whole file of over 5,000.
  const auto second = base::keep_unparseable_aside(path, {}, 100);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *side) << "the next free name";
  EXPECT_EQ(*base::read_file_bytes(*second), big);
}

// Nesting is counted before parsing, so no deep value is built, copied or
// written. Brackets inside strings are text, not nesting.
TEST(Json, NestingPastTheLimitIsRefusedAtEveryDepth) {
  test_support::TempDir dir;
  const auto path = dir.path() / "deep.json";
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    const bool fits = depth <= base::kMaxJsonDepth;
    // The same depth in two shapes: arrays alone, and an object inside depth - 1 arrays, so
    // objects must count as a level too. The depths have to be at least 1, since depth - 1 would
    // wrap around at zero.
    for (const std::string& text :
         {test_support::nested_arrays(depth),
          std::string(depth - 1, '[') + "{\"a\":1}" + std::string(depth - 1, ']')}) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      if (fits) {
        EXPECT_EQ(base::dump_json(base::parse_json(text), -1), text) << "read and written back";
        EXPECT_TRUE(base::read_json_file(path));
        EXPECT_FALSE(base::keep_unparseable_aside(path));
      } else {
        try {
          base::parse_json(text);
          ADD_FAILURE() << "no throw";
        } catch (const base::JsonTooDeep& e) {
          EXPECT_STREQ(e.what(), "JSON 중첩이 100단계를 넘습니다");
        }
        // Only parse_json reports the depth by throwing; the two lenient readers give nothing, as
        // they do for malformed text.
        EXPECT_FALSE(base::try_parse_json(text));
        EXPECT_FALSE(base::read_json_file(path));
        const auto side = base::keep_unparseable_aside(path);
        ASSERT_TRUE(side) << "a deep file is set aside before it is replaced";
        std::filesystem::remove(*side);
      }
    }
  }
  // The second text puts an escaped quote before the brackets, and a counter that took it for the
  // end of the string would start counting them. In the third the 1,000 brackets in the key count
  // for nothing, and the object plus 99 arrays makes exactly 100 levels, the most allowed.
  for (const std::string& text :
       {"[\"" + std::string(200'000, '[') + "\"]", "[\"\\\"" + std::string(200'000, '{') + "\"]",
        "{\"" + std::string(1000, '[') + "\": " + test_support::nested_arrays(99) + "}"})
    EXPECT_NO_THROW(base::parse_json(text)) << text.substr(0, 20);
}

// A bad value of any size is quoted in an error text as one short line.
TEST(Json, ErrorTextsQuoteAValueCutShort) {
  const Json small = {{"a", 1}};
  EXPECT_EQ(base::quoted_json(small), R"({"a":1})");
  const Json huge = Json::array({std::string(1'000'000, '7')});
  const std::string quoted = base::quoted_json(huge);
  // The opening bracket and quote use up two of the allowed code points, hence the - 2. The
  // ellipsis comes on top of the limit.
  EXPECT_EQ(quoted, "[\"" + std::string(base::kMaxQuotedJsonCodePoints - 2, '7') + "…");
  try {
    base::to_number(huge, "price");
    ADD_FAILURE() << "no throw";
  } catch (const base::NumberError& e) {
    EXPECT_EQ(std::string(e.what()), "'price' 값이 숫자가 아닙니다: " + quoted);
  }
}

TEST(JsonFile, TemporaryFilesOfEndedWritersAreRemovedByTheNextWrite) {
  test_support::TempDir dir;
  const auto path = dir.path() / base::utf8_path("포지션.json");
  // Builds a name like those the writer gives its temporary files. The first number is the process
  // id, which decides whether the file may go.
  const auto temp_of = [&](std::string_view file, long long writer) {
    return dir.path() / base::utf8_path(fmt::format("{}.tmp-{}-123-0", file, writer));
  };
  const auto stop = dir.path() / "stop";
  // Set before the child starts, since the child takes its environment from this process at that
  // moment.
  test_support::ScopedEnv stop_env("MORU_CHILD_STOP", base::path_utf8(stop));
  auto other = test_support::start_child_test("JsonFileChild.DISABLED_RunUntilStopped");
  std::vector<long long> running = {static_cast<long long>(base::platform::current_process_id()),
                                    static_cast<long long>(other.id())};
#ifndef _WIN32
  running.push_back(1);  // another user's
#endif
  const auto killed = static_cast<long long>(ended_process());
  // The ended writer's file for other.json is expected to stay: a write cleans up only after the
  // file it is writing.
  std::vector<std::filesystem::path> expected = {path.filename(),
                                                 temp_of("other.json", killed).filename()};
  std::ofstream(temp_of("포지션.json", killed)) << "[half";
  std::ofstream(temp_of("other.json", killed)) << "[half";
  for (const long long writer : running) {
    std::ofstream(temp_of("포지션.json", writer)) << "[half";
    expected.push_back(temp_of("포지션.json", writer).filename());
  }

  base::write_json_file(path, Json::array());
  // The folder is listed before the stop file is made, or that file would turn up in the list. The
  // child is released before the comparison, so it can finish whether or not the check passes.
  const auto left = files_in(dir.path());
  base::write_file_atomically(stop, "");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected)
      << "only the ended writer's temporary file of this file goes; a running writer's stays";
}

// Runs until the parent test makes the file MORU_CHILD_STOP names, a minute at most.
TEST(JsonFileChild, DISABLED_RunUntilStopped) {
  // The DISABLED_ prefix keeps this out of normal runs, and the parent starts it by name. Started
  // without the variable, it fails at once and does not wait.
  const auto stop = base::platform::env_utf8("MORU_CHILD_STOP");
  ASSERT_TRUE(stop);
  // The limit lets the child end by itself if the parent dies before making the file. A steady
  // clock is not moved by changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(base::utf8_path(*stop)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(JsonFile, FailedFlushStillClosesTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "a POSIX descriptor's flush; the Windows writer closes its handle on every path";
#else
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  // A pipe cannot be flushed to disk, so the flush fails.
  EXPECT_FALSE(base::platform::detail::_sync_and_close(fds[0]));
  // errno is read before the next system call can change it. It must still hold the flush's error
  // although the descriptor was closed afterwards.
  EXPECT_EQ(errno, EINVAL) << "the flush's failure is the one reported";
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF) << "closed even so";
#endif
}

TEST(SharedConfigFile, TakesOverTheProgramCopyOnceAndWritesPrivately) {
  test_support::TempDir dir;
  test_support::ScopedLocations where(dir.path());
  base::SharedConfigFile file("토스api_설정.json");
  EXPECT_EQ(file.load(), Json::object());

  base::write_json_file(file.program_path(), {{"client_id", "a"}, {"other", "keep"}});
  // The load itself makes the shared copy when there is none yet; nothing else has written it when
  // the next line finds it.
  EXPECT_EQ(file.load()["client_id"], "a");
  ASSERT_TRUE(std::filesystem::exists(file.shared_path()));
  std::filesystem::remove(file.program_path());
  EXPECT_EQ(file.load()["other"], "keep") << "the shared copy is in force from now on";

  // An update changes the stored object in place of starting a new one, so the member it does not
  // touch survives.
  file.update([](Json& c) { c["client_id"] = "b"; });
  EXPECT_EQ(file.load(), Json({{"client_id", "b"}, {"other", "keep"}}));
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no mode bits; the per-user folder's ACL keeps them private";
#else
  struct stat st {};
  ASSERT_EQ(::stat(file.shared_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
}

TEST(SharedConfigFile, UnreadableSharedCopyReadsEmptyAndIsKeptBeforeReplacing) {
  test_support::TempDir dir;
  test_support::ScopedLocations where(dir.path());
  base::SharedConfigFile file("카카오_설정.json");
  base::write_json_file(file.program_path(), {{"rest_api_key", "from-program"}});
  // The folder is made by hand because no load has taken over the program's copy. A first load
  // here would have created a good shared file.
  std::filesystem::create_directories(file.shared_dir());
  std::ofstream(file.shared_path()) << "{broken";
  // A broken shared file is not the same as a missing one: falling back to the program's copy
  // could bring old settings back unnoticed.
  EXPECT_EQ(file.load(), Json::object()) << "the program copy is not consulted";
  file.update([](Json& c) { c["rest_api_key"] = "new"; });
  int kept = 0;
  for (const auto& name : files_in(file.shared_dir()))
    if (base::path_utf8(name).find(".unreadable-") != std::string::npos) ++kept;
  // One copy after both the load and the update. The update started from an empty object, so
  // without the copy the broken text would be lost.
  EXPECT_EQ(kept, 1);
}

}  // namespace

// The quick reading of plain objects gives exactly what the general parser
// gives, and leaves every other text to it, valid JSON or not.
TEST(Json, PlainObjectsReadAsTheParserReadsThemAndNothingElseIsTaken) {
  // Plain means no spaces, ASCII strings without escapes, whole numbers and objects at most one
  // level inside another. The last text holds the longest number here, 18 digits; one of 19 digits
  // is among the refused below.
  const std::vector<std::string> plain = {
      R"({})",
      R"({"k":"stream","t":1797811239303386,"s":0,"b":815})",
      R"({"type":"message","topic":"trade:kr:005930","data":{"price":"116000","volume":"74",)"
      R"("timestamp":"2026-12-21T09:00:09.237+09:00","currency":"KRW"}})",
      R"({"a":{},"b":"","c":999999999999999999})",
  };
  for (const auto& text : plain) {
    SCOPED_TRACE(text);
    const auto quick = base::parse_plain_object(text);
    ASSERT_TRUE(quick);
    const Json general = base::parse_json(text);
    EXPECT_EQ(*quick, general);
    EXPECT_EQ(base::dump_json(*quick, -1), base::dump_json(general, -1)) << "member order";
  }
  const auto numbers = base::parse_plain_object(R"({"n":7})");
  ASSERT_TRUE(numbers);
  // Needs its own check, because the library compares a signed and an unsigned 7 as equal and the
  // comparison above would not notice a different type.
  EXPECT_TRUE(numbers->at("n").is_number_unsigned()) << "as the parser types a whole number";

  // An empty result does not mean bad JSON, only that the text must go to the general parser. A
  // repeated key is left to it as well, so the quick reading never has to settle which value wins.
  const std::vector<std::string> others = {
      // valid JSON, but not plain
      R"({ "a":"b"})", R"({"a":"b\"c"})", R"({"a":"\u0041"})", "{\"a\":\"\xea\xb0\x80\"}",
      R"({"a":-1})", R"({"a":1.5})", R"({"a":1e3})", R"({"a":1234567890123456789})",
      R"({"a":true})", R"({"a":null})", R"({"a":["b"]})", R"({"a":{"b":{"c":"d"}}})",
      R"({"a":"b","a":"c"})", R"(["a"])", R"("a")",
      // not JSON at all
      "", R"({)", R"({"a":"b")", R"({"a":"b"}x)", R"({"a":"b"} )", R"({"a":"b",})", R"({"a":01})",
      R"({"a"})", R"({"a":})", "{\"a\":\"b\nc\"}", R"({a:"b"})"};
  for (const auto& text : others) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base::parse_plain_object(text));
  }
}
