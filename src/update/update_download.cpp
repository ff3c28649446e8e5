/*
 * A background thread streams the release archive to disk, proves it complete and genuine, unpacks
 * it, and reports one outcome to the callback. The order carries the meaning: length and size are
 * checked first, then signature and digest, and only a verified archive is unpacked. A failure
 * along the way removes both the archive and the unpacked folder, so a later attempt starts from
 * nothing. The manual is refreshed last and its result does not affect the outcome.
 */
#include "update/update_download.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "update/update_verify.hpp"

namespace update {
namespace {

// Connecting and every read may take up to 60 seconds; a slow but moving
// download is never cut by a total limit.
constexpr std::chrono::seconds kStallLimit{60};
// Limit for the whole transfer, set wide so that a dead connection is ended by the stall check and
// not by this.
constexpr std::chrono::hours kTransferCap{6};
constexpr std::chrono::seconds kManualTimeout{30};
constexpr std::size_t kManualFloorBytes = 10'240;
constexpr std::size_t kMaxManualBytes = 256u << 20;

constexpr std::string_view kIncomplete =
    "받은 파일이 불완전해 업데이트를 진행할 수 없습니다(내려받기가 중간에 끊겼을 수 있습니다).\n"
    "잠시 후 다시 시도하거나, 홈페이지에서 직접 다운로드해주세요.";

}  // namespace

namespace detail {

// The length comes before the floor so that a broken transfer is named as such: with 40,000,000
// bytes declared and 1,000 received, the text is the cut-off one although 1,000 is also below the
// minimum. A declared length counts encoded bytes, so it is not compared when the body has a
// content encoding.
std::optional<std::string> _download_size_failure(const TransferFacts& facts, std::size_t minimum) {
  if (facts.expected && !facts.content_encoding_declared && *facts.expected != facts.total)
    return fmt::format("다운로드가 중간에 끊겼습니다 ({}/{}바이트)", facts.total, *facts.expected);
  if (facts.total < minimum)
    return fmt::format("다운로드된 파일 크기가 비정상적으로 작습니다 ({}바이트)", facts.total);
  return std::nullopt;
}

void _cleanup_download_artifacts(const UpdatePaths& paths) {
  // The error_code overloads keep a missing or locked file from throwing. The code is not read, as
  // cleanup also runs when neither path exists yet.
  std::error_code ec;
  std::filesystem::remove(paths.archive, ec);
  std::filesystem::remove_all(paths.extracted, ec);
}

std::optional<std::string> _do_download(const UpdatePaths& paths, const UpdateOffer& offer,
                                        const UnpackLimits& limits, std::size_t minimum) {
  // Failure exits below go through this, which is what keeps the promise that no working files
  // remain after an error text.
  auto fail = [&](std::string text) -> std::optional<std::string> {
    _cleanup_download_artifacts(paths);
    return text;
  };
  TransferFacts facts;
  // Set by the progress callback and read in the handler, to tell a stall from other transfer
  // errors.
  bool stalled = false;
  std::size_t received = 0;
  try {
    // The client has one limit for the whole transfer; the 60-second limit on
    // each read is kept here, from its progress reports (about one a second).
    base::RequestOptions options;
    options.timeout = kTransferCap;
    // Started before the request, so the wait for the first byte counts towards the stall limit
    // too.
    auto last_change = std::chrono::steady_clock::now();
    facts.total =
        base::HttpClient::download(UPDATE_ZIP_URL(), paths.archive, options,
                                   [&](std::size_t done, std::optional<std::size_t> total) {
                                     const auto now = std::chrono::steady_clock::now();
                                     if (total) facts.expected = total;
                                     // Only a changed count renews the clock. Reports that repeat
                                     // the same count let it run: last change at 10 s, the same
                                     // count still at 71 s, and 61 > 60 stops the transfer.
                                     if (done != received) {
                                       received = done;
                                       last_change = now;
                                     }
                                     if (now - last_change > kStallLimit) {
                                       stalled = true;
                                       // False asks the client to stop.
                                       return false;
                                     }
                                     return true;
                                   });
  } catch (const base::HttpError& e) {
    if (stalled) return fail("응답 시간 초과 (60초 동안 받은 데이터가 없습니다)");
    // The client refuses a body that ends before its declared length; the
    // user is told how much arrived.
    if (facts.expected && received < *facts.expected) {
      facts.total = received;
      // The floor of 0 switches the size check off, and received is below the declared length
      // here, so the cut-off text is what comes back.
      return fail(*_download_size_failure(facts, 0));
    }
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (auto failure = _download_size_failure(facts, minimum)) return fail(*failure);
  // Must stay ahead of unpacking, so that bytes without a valid signature are never expanded into
  // the program folder.
  if (auto failure = _verify_release(paths.archive, offer.latest_version, offer.sha256,
                                     offer.signature, base::endpoints().maker_public_key))
    return fail(*failure);
  if (auto failure = _unpack_archive(paths.archive, paths.extracted, limits)) return fail(*failure);
  std::error_code ec;
  // The archive has served its purpose once unpacked. Failing to delete it does not turn success
  // into failure.
  std::filesystem::remove(paths.archive, ec);
  return std::nullopt;
}

std::optional<std::string> _check_unpacked_release(const UpdatePaths& paths) {
  std::error_code ec;
  const auto runtime = paths.new_runtime();
  // An error from one of these queries reads as false, so a folder that cannot be examined counts
  // as incomplete.
  const bool complete = std::filesystem::is_regular_file(paths.new_executable(), ec) &&
                        std::filesystem::is_directory(runtime, ec) &&
                        std::filesystem::is_regular_file(runtime / kRuntimeMainMarker, ec) &&
                        std::filesystem::is_regular_file(runtime / kRuntimeBaseMarker, ec);
  if (complete) return std::nullopt;
  return std::string(kIncomplete);
}

void _update_manual_quietly(const std::filesystem::path& manual) {
  try {
    base::RequestOptions options;
    options.timeout = kManualTimeout;
    options.max_body_bytes = kMaxManualBytes;
    const auto response = base::HttpClient::get(UPDATE_MANUAL_URL(), {}, options);
    if (response.status < 200 || response.status >= 300) return;
    // Exactly 10,240 bytes is still refused and 10,241 is accepted, so a short page sent with a
    // success status does not replace the manual.
    if (response.body.size() <= kManualFloorBytes) return;
    base::write_file_atomically(manual, response.body);
  } catch (const std::exception&) {
    // The old manual stays.
  }
}

DownloadOutcome _download_release(const UpdatePaths& paths, const UpdateOffer& offer) {
  if (auto failure = _do_download(paths, offer)) return {DownloadOutcome::Kind::Failed, *failure};
  if (auto incomplete = _check_unpacked_release(paths)) {
    // _do_download succeeded and left its folder behind, so the cleanup has to happen here.
    _cleanup_download_artifacts(paths);
    return {DownloadOutcome::Kind::Incomplete, *incomplete};
  }
  _update_manual_quietly(paths.manual);
  return {DownloadOutcome::Kind::Ready, {}};
}

}  // namespace detail

void start_update_download(UpdatePaths paths, UpdateOffer offer,
                           std::function<void(DownloadOutcome)> on_done) {
  std::thread([paths = std::move(paths), offer = std::move(offer), on_done = std::move(on_done)] {
    DownloadOutcome outcome = detail::_download_release(paths, offer);
    // Closed before the callback, so the connection is not held while the callback runs.
    base::HttpClient::close_thread_connection();
    if (on_done) on_done(std::move(outcome));
  }).detach();
}

}  // namespace update
