#include "base/rule_settings.hpp"

#include <stdexcept>

namespace base {

Json merge_settings(const Json& defaults, const Json& given) {
  if (!given.is_null() && !given.is_object())
    throw std::invalid_argument("설정은 키와 값의 묶음이어야 합니다: " + dump_json(given, -1));
  Json out = defaults;
  if (given.is_null()) return out;
  for (auto it = out.begin(); it != out.end(); ++it) {
    auto found = given.find(it.key());
    if (found != given.end()) it.value() = *found;
  }
  return out;
}

}  // namespace base
