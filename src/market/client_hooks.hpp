#pragma once
// What is replaced or watched in the market-data client: the clock that token
// expiry is judged by, the time-out of each request, and the answers
// themselves (noted for the day's record, or played back from one).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/http_client.hpp"

namespace market::detail {

inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};

base::ClockOverride& token_clock();

// The time-out of a request sent now on the calling thread.
std::chrono::milliseconds request_timeout();
void set_request_timeout(std::chrono::milliseconds timeout);

// Called with every answer the envelope receives (after the retry of a
// refused token: the answer the caller gets) and how long it took since the
// request began, on the requesting thread; must be safe from several threads
// at once. Empty: nobody listens.
using AnswerObserver =
    std::function<void(const std::string& path, const base::Params& query,
                       const base::HttpResponse& response, std::chrono::microseconds took)>;
void set_answer_observer(AnswerObserver observer);
std::shared_ptr<const AnswerObserver> answer_observer();

// Where answers come from instead of the network, when set: no token is
// asked for and nothing is paced. It may throw base::HttpError for a request
// it cannot answer, as the transport does.
using AnswerSource =
    std::function<base::HttpResponse(const std::string& path, const base::Params& query)>;
void set_answer_source(AnswerSource source);
std::shared_ptr<const AnswerSource> answer_source();

}  // namespace market::detail

namespace market {

// For the calling thread, while the scope lives, market-data requests time out
// after `timeout` at most (the innermost scope holds): the position watch gives up on
// a hanging answer in time to ask again within its period.
class RequestTimeoutScope {
 public:
  explicit RequestTimeoutScope(std::chrono::milliseconds timeout);
  ~RequestTimeoutScope();
  RequestTimeoutScope(const RequestTimeoutScope&) = delete;
  RequestTimeoutScope& operator=(const RequestTimeoutScope&) = delete;

 private:
  std::optional<std::chrono::milliseconds> previous_;
};

}  // namespace market
