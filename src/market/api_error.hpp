#pragma once
// A failure of the market-data client whose text is shown as it stands (the
// `error` of an ApiResult). It never carries a token or a secret.
#include <stdexcept>

namespace market::detail {

class ApiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace market::detail
