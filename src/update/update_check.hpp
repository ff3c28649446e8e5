#pragma once
// The update check: one manifest request after login, off the window thread.
// It touches no widget; when a newer release exists it gives the window what
// to ask, and the window asks on its own thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_version.hpp"

namespace update {

// What the manifest says about a newer release: the question to ask and what
// the download must verify (the release's digest and signature, absent when
// the manifest carries none; the download then fails closed).
struct UpdateOffer {
  std::string latest_version;  // as written in the manifest
  std::string question;        // text of the "업데이트 안내" yes/no box
  std::optional<std::string> sha256;
  std::optional<std::string> signature;
};

namespace detail {

// GET of VERSION_CHECK_URL() with a 5-second limit, read whatever the status.
// An offer only when "scalping"."version" is newer than `current`; every
// failure (no answer, not JSON, not an object) gives nothing, silently.
std::optional<UpdateOffer> _check_for_update(std::string_view current = APP_VERSION);

}  // namespace detail

// Runs the check on a detached background thread and, only when there is an
// offer, calls `on_offer` on that thread. The window's `on_offer` posts the
// question to the window thread and drops it when the window is gone.
void start_update_check(std::function<void(UpdateOffer)> on_offer,
                        std::string current = std::string(APP_VERSION));

}  // namespace update
