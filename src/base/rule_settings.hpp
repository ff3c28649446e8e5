#pragma once
// The settings a rule module works with: its own defaults, overridden key by
// key by whatever settings the caller hands in (usually the whole AppSettings
// record, whose other keys the module ignores).
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace base {

// `defaults` with the value of every one of its keys that `given` also holds.
// `given` may be null (no settings given); keys of `given` that the defaults
// lack are left out. Values are taken as they stand: the rule checks them.
Json merge_settings(const Json& defaults, const Json& given);

// One numeric setting of a merged record, as held (held_number: numeric text
// as its decimal) and as a double. Every rule quotes a setting through
// `shown()`, so a value reads the same in the texts of all of them.
struct RuleSetting {
  Json held;
  double value = 0;
  std::string shown() const;
};

// Member `key` of `merged`; throws NumberError naming it when not a finite number.
RuleSetting rule_setting(const Json& merged, std::string_view key);

}  // namespace base
