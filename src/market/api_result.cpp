#include "market/api_result.hpp"

namespace market {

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

ApiResult ApiResult::failure(std::string error) {
  ApiResult r;
  r.error = std::move(error);
  return r;
}

}  // namespace market
