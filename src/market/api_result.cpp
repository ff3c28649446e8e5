/*
 * Builds and reads the outcome of an operation and keeps the process-wide tally of answers and
 * failures. _note_result updates the tally and feed_record copies it under the same mutex, so the
 * counts and the last error in one copy belong together.
 */
#include "market/api_result.hpp"

#include <mutex>

#include "market/api_error.hpp"

namespace market {

// The reference may point into `data`, so it must not outlive the result. Absent members share one
// static null.
const base::Json& ApiResult::operator[](std::string_view member) const {
  static const base::Json null_value;
  if (!data.is_object()) return null_value;
  const auto it = data.find(member);
  return it == data.end() ? null_value : *it;
}

base::Json ApiResult::to_json() const {
  base::Json out = base::Json::object();
  out["ok"] = ok;
  if (!ok) {
    out["error"] = error;
    return out;
  }
  if (data.is_object()) {
    // A payload member that happens to be called "ok" must not overwrite the flag.
    for (const auto& [key, value] : data.items())
      if (key != "ok") out[key] = value;
  }
  return out;
}

ApiResult ApiResult::success(base::Json members) {
  ApiResult r;
  r.ok = true;
  r.data = std::move(members);
  return r;
}

ApiResult ApiResult::failed(std::string error, ApiFailure kind) {
  // `ok` keeps its default of false and `data` stays an empty object, so looking up a member of a
  // failed result gives null.
  ApiResult r;
  r.error = std::move(error);
  r.failure = kind;
  return r;
}

namespace {
std::mutex feed_mutex;
FeedRecord feed;
}  // namespace

FeedRecord feed_record() {
  std::lock_guard lock(feed_mutex);
  return feed;
}

namespace detail {

void _note_result(const ApiResult& result) {
  std::lock_guard lock(feed_mutex);
  // A success leaves the last failure and its text in place. Whether they are recent shows only in
  // `failures`: 2 before and 2 after a cycle means that they are older than it.
  if (result.ok) {
    ++feed.answers;
    return;
  }
  ++feed.failures;
  feed.last_failure = result.failure;
  feed.last_error = result.error;
}

ApiFailure failure_of_status(long status) {
  return status == 401 || status == 403 ? ApiFailure::auth_refused : ApiFailure::other;
}

}  // namespace detail

}  // namespace market
