/*
 * Overlays given settings on a rule's defaults and reads single numbers from the result.
 */
#include "base/rule_settings.hpp"

#include <stdexcept>

#include "base/numbers.hpp"

namespace base {

Json merge_settings(const Json& defaults, const Json& given) {
  if (!given.is_null() && !given.is_object())
    throw std::invalid_argument("설정은 키와 값의 묶음이어야 합니다: " + quoted_json(given));
  Json out = defaults;
  if (given.is_null()) return out;
  for (auto it = out.begin(); it != out.end(); ++it) {
    auto found = given.find(it.key());
    // A null held in `given` also replaces the default.
    if (found != given.end()) it.value() = *found;
  }
  return out;
}

std::string RuleSetting::shown() const {
  return format_as_held(held);
}

RuleSetting rule_setting(const Json& merged, std::string_view key) {
  Json held = held_number(merged.at(std::string(key)), key);
  // Read before `held` is moved into the result.
  const double value = held.get<double>();
  return {std::move(held), value};
}

}  // namespace base
