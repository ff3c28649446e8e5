#pragma once
// The download of a release, off the window thread: stream the archive to
// _update_new.zip, check its length and size, verify its signature and
// digest, unpack it into _update_extracted, check the release is complete and
// refresh the manual. Everything that waits for the network runs here, so the
// window only shows the outcome.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "update/update_check.hpp"
#include "update/update_layout.hpp"
#include "update/update_unpack.hpp"

namespace update {

struct DownloadOutcome {
  enum class Kind { Failed, Incomplete, Ready };
  Kind kind = Kind::Failed;
  std::string err;  // Failed: the failure's text
  bool ok() const { return kind == Kind::Ready; }
};

namespace detail {

// What the transfer says about its own length.
struct TransferFacts {
  std::size_t total = 0;                // bytes written to the file
  std::optional<std::size_t> expected;  // the declared Content-Length
  bool content_encoding_declared = false;
};

// The length and size checks: the cut-off text when a declared length (of a
// body with no content encoding) differs from the count, the too-small text
// below `minimum`, nothing otherwise.
std::optional<std::string> _download_size_failure(const TransferFacts& facts,
                                                  std::size_t minimum = kMinimumArchiveBytes);

// Steps of the download proper; nothing on success, otherwise the failure
// text with the working files removed. `minimum` is the size floor.
std::optional<std::string> _do_download(const UpdatePaths& paths, const UpdateOffer& offer,
                                        const UnpackLimits& limits = {},
                                        std::size_t minimum = kMinimumArchiveBytes);

// Nothing when _update_extracted holds the running executable's name and a
// runtime folder with both markers; otherwise the "incomplete" text.
std::optional<std::string> _check_unpacked_release(const UpdatePaths& paths);

// Removes _update_new.zip and _update_extracted; failures are ignored.
void _cleanup_download_artifacts(const UpdatePaths& paths);

// GET UPDATE_MANUAL_URL() with a 30-second limit; a success body longer than
// 10,240 bytes replaces `manual` atomically. Never raises, never tells.
void _update_manual_quietly(const std::filesystem::path& manual);

// The whole background part: _do_download, the release check and the manual.
DownloadOutcome _download_release(const UpdatePaths& paths, const UpdateOffer& offer);

}  // namespace detail

// Runs detail::_download_release on a detached background thread and calls
// `on_done` there with the outcome; the window posts it to its own thread.
void start_update_download(UpdatePaths paths, UpdateOffer offer,
                           std::function<void(DownloadOutcome)> on_done);

}  // namespace update
