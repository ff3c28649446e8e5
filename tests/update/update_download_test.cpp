// The download: transfer checks, verification, safe unpacking, the release
// check, the manual, and the boxes at the end. Every failure leaves no
// working files behind.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "update/update_apply.hpp"
#include "update/update_download.hpp"
#include "update_fixture.hpp"

namespace {

using update::detail::_do_download;
using update_test::make_zip;
using update_test::release_entries;
using update_test::ZipEntry;

// 65,536 bytes. good() pads its archive to 1,000 bytes more, so the size rule passes and a test
// reaches the later checks.
constexpr std::size_t kFloor = 64 * 1024;  // the tests' size floor

// Kept apart from ::testing::Test so that the table tests can create a fresh one as a local
// variable for each case; UpdateDownload joins the two for the tests that need just one.
class DownloadFixture : public update_test::UpdateFixture {
 public:
  std::optional<std::string> download(const update::UpdateOffer& o,
                                      const update::detail::UnpackLimits& limits = {}) {
    return _do_download(paths, o, limits, kFloor);
  }
  std::string good() { return make_zip(release_entries("moru", "B"), kFloor + 1000); }
};

class UpdateDownload : public DownloadFixture, public ::testing::Test {};

TEST(UpdateDownloadSize, LengthAndFloorRules) {
  using update::detail::_download_size_failure;
  using update::detail::TransferFacts;
  // 500 bytes arrived of 900 declared and the body was not encoded, so the transfer was cut off.
  EXPECT_EQ(_download_size_failure(TransferFacts{500, 900, false}, 100),
            "다운로드가 중간에 끊겼습니다 (500/900바이트)");
  // A declared length counts the encoded bytes, which need not match the bytes after decoding, so
  // 500 against 900 proves nothing here.
  EXPECT_FALSE(_download_size_failure(TransferFacts{500, 900, true}, 100));  // encoded body
  EXPECT_FALSE(_download_size_failure(TransferFacts{500, std::nullopt, false}, 100));
  EXPECT_EQ(_download_size_failure(TransferFacts{99, 99, false}, 100),
            "다운로드된 파일 크기가 비정상적으로 작습니다 (99바이트)");
  // An encoded body skips the length comparison but not the floor: 99 is below 100, so the second
  // rule reports it.
  EXPECT_EQ(_download_size_failure(TransferFacts{99, 900, true}, 100),
            "다운로드된 파일 크기가 비정상적으로 작습니다 (99바이트)");
  // The floor itself is accepted; only fewer bytes than the floor are too small.
  EXPECT_FALSE(_download_size_failure(TransferFacts{100, 100, false}, 100));
}

TEST_F(UpdateDownload, ASignedCompleteReleaseIsUnpackedAndTheArchiveDeleted) {
  // The release has to be set before offer() is called, because offer() hashes and signs the
  // archive being served at that moment.
  serve_release(good());
  ASSERT_EQ(download(offer()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(paths.archive));
  EXPECT_TRUE(std::filesystem::exists(paths.new_executable()));
#ifndef _WIN32  // Windows runs a file by its name, not by a mode bit
  // Masking with owner_exec leaves the one bit that matters here, so the other permission bits are
  // free to differ.
  EXPECT_EQ(std::filesystem::status(paths.new_executable()).permissions() &
                std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
#endif
  EXPECT_EQ(update::detail::_check_unpacked_release(paths), std::nullopt);

  // A leftover extraction is replaced, not merged.
  std::filesystem::create_directories(paths.extracted / "stale");
  // The first run deleted its archive, so this one fetches the same bytes again and unpacks them
  // over the old folder.
  ASSERT_EQ(download(offer()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(paths.extracted / "stale"));
}

TEST_F(UpdateDownload, TransferAndVerificationFailuresLeaveNothing) {
  const std::string release = good();
  // arrange receives a fixture that already serves the good release, spoils one thing about it,
  // and returns the offer to download with. expected_start is only the beginning of the message,
  // since some messages go on with sizes.
  struct Case {
    const char* name;
    std::function<update::UpdateOffer(DownloadFixture&)> arrange;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"cut off",
       [&](DownloadFixture& f) {
         // The server then declares the full length but sends half. The expected text uses the
         // same integer division as the server, so both round an odd size down alike.
         f.cut_short = true;
         return f.offer();
       },
       "다운로드가 중간에 끊겼습니다 (" + std::to_string(release.size() / 2) + "/" +
           std::to_string(release.size()) + "바이트)"},
      {"under the floor",
       [](DownloadFixture& f) {
         // Without padding the archive stays below kFloor. The offer is made after the swap, so
         // digest and signature match these small bytes and only the size can fail.
         f.serve_release(make_zip(release_entries("moru", "B")));
         return f.offer();
       },
       "다운로드된 파일 크기가 비정상적으로 작습니다 ("},
      {"declared encoding, still under the floor",
       [](DownloadFixture& f) {
         // The header makes the download skip the length comparison, which shows that the floor is
         // applied regardless.
         f.content_encoding = "identity";
         f.serve_release(make_zip(release_entries("moru", "B")));
         return f.offer();
       },
       "다운로드된 파일 크기가 비정상적으로 작습니다 ("},
      {"wrong digest",
       [](DownloadFixture& f) {
         auto o = f.offer();
         o.sha256 = std::string(64, 'a');
         // The wrong digest is signed with the right key, so the signature holds for the offer and
         // the mismatch with the downloaded bytes is the one thing left to refuse.
         o.signature = f.key.sign_hex(sim::release_signing_text("1.4.0", *o.sha256));
         return o;
       },
       "내려받은 파일이 배포 정보와 일치하지 않습니다"},
      {"signature by another key",
       [](DownloadFixture& f) {
         auto o = f.offer();
         // A key pair made on the spot signs the correct text, so only the comparison with the
         // configured public key can fail.
         o.signature = sim::SigningKey().sign_hex(sim::release_signing_text("1.4.0", *o.sha256));
         return o;
       },
       "배포 파일의 서명이 올바르지 않습니다"},
      {"signature of another version",
       [](DownloadFixture& f) {
         auto o = f.offer("1.4.0");
         // The signed text covers the version as well as the digest. A signature made for 1.3.11
         // must not pass for an offer of 1.4.0, even with the same key and the same bytes.
         o.signature = f.key.sign_hex(sim::release_signing_text("1.3.11", *o.sha256));
         return o;
       },
       "배포 파일의 서명이 올바르지 않습니다"},
      {"missing signature",
       [](DownloadFixture& f) {
         auto o = f.offer();
         o.signature.reset();
         return o;
       },
       "배포 정보에 검증값"},
      {"missing digest",
       [](DownloadFixture& f) {
         auto o = f.offer();
         o.sha256.reset();
         return o;
       },
       "배포 정보에 검증값"},
      {"no key in the build",
       [](DownloadFixture& f) {
         // Changing a copy of the current endpoints keeps the server address the fixture has set,
         // so the public key is the only difference.
         auto e = base::endpoints();
         e.maker_public_key = "";
         base::set_endpoints(e);
         return f.offer();
       },
       "업데이트 검증 키가"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server, key and folder for each case, so no file or setting carries over from the one
    // before. This fixture is built after the outer one, so the endpoints now name its server.
    DownloadFixture f;
    f.serve_release(release);
    const auto o = c.arrange(f);
    const auto failure = f.download(o);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with(c.expected_start)) << *failure;
    // Checked after each failure, whether it came before or after the archive was complete on
    // disk.
    EXPECT_TRUE(update_test::no_working_files(f.paths));
  }
}

TEST_F(UpdateDownload, MaliciousEntriesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> extra;
    update::detail::UnpackLimits limits;
  };
  // The default limits, used wherever the entry itself has to be the reason for the refusal.
  const update::detail::UnpackLimits open;
  // The last two cases add no entry and tighten a limit instead. The four release entries and the
  // filler make five, one over the limit of 4; the filler alone is far larger than the 2,000 bytes
  // allowed in total.
  const std::vector<Case> cases = {
      {"parent segment", {{"_internal/../../evil.txt", "x"}}, open},
      {"absolute path", {{"/tmp/evil.txt", "x"}}, open},
      {"drive letter", {{"C:evil.txt", "x"}}, open},
      {"backslash", {{"_internal\\..\\..\\evil.txt", "x"}}, open},
      {"symbolic link", {{"_internal/link", "/etc/passwd", ZipEntry::Kind::Symlink}}, open},
      {"special file", {{"_internal/fifo", "", ZipEntry::Kind::Fifo}}, open},
      {"too many entries", {}, {4, open.max_total_bytes}},
      {"too large in total", {}, {open.max_entries, 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    auto entries = release_entries("moru", "B");
    for (const auto& e : c.extra) entries.push_back(e);
    // The extra entries come after a complete release and before the filler, so entries in good
    // order precede the bad one. A check made while writing would already have put those on disk.
    f.serve_release(make_zip(entries, kFloor + 1000));
    const auto failure = f.download(f.offer(), c.limits);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(update_test::no_working_files(f.paths)) << *failure;
    EXPECT_FALSE(std::filesystem::exists(f.temp.path() / "evil.txt"));
    // From the extraction folder, "_internal/../../evil.txt" goes down one level and up two, which
    // would land here in the program folder. The line above covers one level higher.
    EXPECT_FALSE(std::filesystem::exists(f.paths.program_dir / "evil.txt"));
  }
}

TEST_F(UpdateDownload, DuplicateNamesAreRefused) {
  // libzip will not write two entries of one name; a name with and without
  // the folder slash is the same path once unpacked.
  auto entries = release_entries("moru", "B");
  entries.push_back({"_internal", "a file over the folder"});
  serve_release(make_zip(entries, kFloor + 1000));
  const auto failure = download(offer());
  ASSERT_TRUE(failure);
  // Looks for the word for "duplicate" anywhere in the message, so the refusal has to be for this
  // reason and not for another.
  EXPECT_NE(failure->find("중복"), std::string::npos) << *failure;
  EXPECT_TRUE(update_test::no_working_files(paths));
}

TEST_F(UpdateDownload, AnIncompleteReleaseIsReportedAndRemoved) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  auto without_base_marker = release_entries("moru", "B");
  // Relies on release_entries() putting the base marker last.
  without_base_marker.pop_back();
  const std::vector<Case> cases = {
      {"executable of another name", release_entries("moru-other", "B")},
      {"runtime folder missing a marker", without_base_marker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.serve_release(make_zip(c.entries, kFloor + 1000));
    // The download succeeds, because size, digest and signature are all right for these bytes.
    // What the archive contains is judged afterwards by _check_unpacked_release, whose message is
    // then handed to _on_download_done.
    ASSERT_EQ(f.download(f.offer()), std::nullopt);
    const auto incomplete = update::detail::_check_unpacked_release(f.paths);
    ASSERT_TRUE(incomplete);
    const auto box = update::detail::_on_download_done(
        f.paths, {update::DownloadOutcome::Kind::Incomplete, *incomplete}, "1.4.0");
    EXPECT_EQ(box.title, "업데이트 실패");
    EXPECT_TRUE(box.text.starts_with("받은 파일이 불완전해 업데이트를 진행할 수 없습니다"));
    // The successful download left its extracted folder in place, so it is _on_download_done that
    // has to remove it.
    EXPECT_TRUE(update_test::no_working_files(f.paths));
  }
}

TEST_F(UpdateDownload, TheBoxesAtTheEnd) {
  const auto failed = update::detail::_on_download_done(
      paths, {update::DownloadOutcome::Kind::Failed, "배포 파일의 서명이 올바르지 않습니다"},
      "1.4.0");
  EXPECT_EQ(failed.title, "업데이트 실패");
  EXPECT_EQ(failed.text,
            "새 버전을 내려받지 못했습니다.\n(배포 파일의 서명이 올바르지 않습니다)\n\n"
            "홈페이지에서 직접 다운로드해주세요.");
  // The apply script is written only for the Ready outcome; after a failure there must be nothing
  // to start.
  EXPECT_FALSE(std::filesystem::exists(paths.script));

  // No download comes before this call: the outcome passed in is enough to have the script written
  // to paths.script.
  const auto ready =
      update::detail::_on_download_done(paths, {update::DownloadOutcome::Kind::Ready, {}}, "1.4.0");
  EXPECT_EQ(ready.title, "업데이트 준비 완료");
  EXPECT_EQ(ready.text,
            "새 버전(1.4.0) 다운로드를 완료했습니다.\n확인을 누르면 프로그램이 종료되고, 잠시 "
            "후 새 버전이 자동으로 다시 실행됩니다.");
#ifdef _WIN32
  // Compared byte for byte, so a line ending changed while writing would show up.
  EXPECT_EQ(base::read_file_bytes(paths.script), update::detail::_apply_script_bat());
#else
  EXPECT_EQ(base::read_file_bytes(paths.script), update::detail::_apply_script_sh());
#endif
}

// The handler answers with size_ bytes and status_ as they stand when the request comes, so a test
// sets both and then calls the update, which has finished by the time it returns.
class UpdateManual : public ::testing::Test {
 protected:
  UpdateManual() {
    server_.get("/downloads/.*\\.pdf", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(std::string(size_, 'm'), "application/pdf");
    });
    base::write_file_atomically(manual_, "old manual");
  }
  test_support::FakeServer server_;
  test_support::ScopedEndpoints endpoints_{
      [this](base::Endpoints& e) { e.maker_server = server_.base_url(); }};
  test_support::TempDir temp_;
  // Built from temp_, so it must be declared below it. utf8_path is used because a plain narrow
  // string with Korean letters may be read in another encoding on Windows.
  std::filesystem::path manual_ = temp_.path() / base::utf8_path("사용설명서.pdf");
  int status_ = 200;
  std::size_t size_ = 0;
};

TEST_F(UpdateManual, OnlyASuccessLongerThan10240BytesReplacesTheManual) {
  // Exactly 10,240 bytes is still too short; the last step shows that 10,241 is enough.
  size_ = 10'240;
  update::detail::_update_manual_quietly(manual_);
  EXPECT_EQ(base::read_file_bytes(manual_), "old manual");
  status_ = 404;
  // Long enough to pass the size rule, so here the 404 status alone keeps the old manual.
  size_ = 20'000;
  update::detail::_update_manual_quietly(manual_);
  EXPECT_EQ(base::read_file_bytes(manual_), "old manual");
  status_ = 200;
  size_ = 10'241;
  update::detail::_update_manual_quietly(manual_);
  EXPECT_EQ(base::read_file_bytes(manual_)->size(), 10'241u);
  // One directory entry means the manual is alone in the folder: neither the refused downloads nor
  // the accepted one left a temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.path()), {}), 1);
}

}  // namespace
