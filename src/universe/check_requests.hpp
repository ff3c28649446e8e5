#pragma once
// Where the universe build sends the requests of its live checks. The build
// hands each request over with a key and takes the answers back one at a
// time on its own thread, in whatever order they come; a sender may run
// several at once (each within its rate-limit group's budget) or one after
// another.
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "market/api_result.hpp"
#include "market/rate_group.hpp"

namespace universe {

class CheckRequests {
 public:
  struct Answer {
    std::size_t key = 0;
    market::ApiResult result;
  };
  virtual ~CheckRequests() = default;
  virtual void send(market::detail::RateGroup group, std::size_t key,
                    std::function<market::ApiResult()> fetch) = 0;
  // The next answer; absent when none is outstanding, or when the requests
  // were cut short (a stop): the build then ends with what it has.
  virtual std::optional<Answer> next() = 0;
  // How many stocks' checks the build keeps under way at once.
  virtual std::size_t width() const = 0;
};

// One request after another on the building thread, in the order sent.
class SequentialRequests : public CheckRequests {
 public:
  void send(market::detail::RateGroup group, std::size_t key,
            std::function<market::ApiResult()> fetch) override;
  std::optional<Answer> next() override;
  std::size_t width() const override { return 1; }

 private:
  std::deque<std::pair<std::size_t, std::function<market::ApiResult()>>> waiting_;
};

}  // namespace universe
