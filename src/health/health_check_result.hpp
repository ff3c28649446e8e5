#pragma once
// The outcome of one data-source check.
#include <optional>
#include <string>

#include "base/json.hpp"

namespace health {

struct HealthCheckResult {
  std::string name;
  std::optional<bool> ok;  // absent: skipped, which is not a failure
  std::string detail;

  bool operator==(const HealthCheckResult&) const = default;
};

// Keys in the order name, ok (true, false or null), detail.
void to_json(base::Json& out, const HealthCheckResult& result);
void from_json(const base::Json& value, HealthCheckResult& result);

}  // namespace health
