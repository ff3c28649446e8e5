#pragma once
// A failure of the market-data client whose text is shown as it stands (the
// `error` of an ApiResult), with what kind of failure it is. It never carries
// a token or a secret.
#include <stdexcept>
#include <string>

#include "market/api_result.hpp"

namespace market::detail {

class ApiError : public std::runtime_error {
 public:
  explicit ApiError(const std::string& text, ApiFailure kind = ApiFailure::other)
      : std::runtime_error(text), kind_(kind) {}
  ApiFailure kind() const { return kind_; }

 private:
  ApiFailure kind_;
};

// A refusal of the credentials or the token (401, 403) is auth_refused; any
// other status is other.
ApiFailure failure_of_status(long status);

}  // namespace market::detail
