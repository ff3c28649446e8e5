/*
 * Converts a check result to and from JSON, carrying a skipped check as null both ways so that it
 * stays distinct from a failed one.
 */
#include "health/health_check_result.hpp"

namespace health {

void to_json(base::Json& out, const HealthCheckResult& result) {
  out = base::Json::object();
  out["name"] = result.name;
  out["ok"] = result.ok ? base::Json(*result.ok) : base::Json(nullptr);
  out["detail"] = result.detail;
}

void from_json(const base::Json& value, HealthCheckResult& result) {
  result.name = value.at("name").get<std::string>();
  const base::Json& ok = value.at("ok");
  // Null has to be tested first, because get<bool>() throws on it. A missing key also throws, from
  // at().
  result.ok = ok.is_null() ? std::nullopt : std::optional<bool>(ok.get<bool>());
  result.detail = value.at("detail").get<std::string>();
}

}  // namespace health
