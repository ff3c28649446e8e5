/*
 * Queues each fetch without running it and performs it when next asks for its answer, so a stop
 * request takes effect between fetches and leaves the remaining ones unsent.
 */
#include "universe/check_requests.hpp"

#include "base/stop_event.hpp"

namespace universe {

void SequentialRequests::send(market::detail::RateGroup, std::size_t key,
                              std::function<market::ApiResult()> fetch) {
  waiting_.emplace_back(key, std::move(fetch));
}

std::optional<CheckRequests::Answer> SequentialRequests::next() {
  if (waiting_.empty() || base::stop_requested()) return std::nullopt;
  auto [key, fetch] = std::move(waiting_.front());
  waiting_.pop_front();
  return Answer{key, fetch()};
}

}  // namespace universe
