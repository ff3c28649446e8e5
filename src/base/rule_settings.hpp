#pragma once
// The settings a rule module works with: its own defaults, overridden key by
// key by whatever settings the caller hands in (usually the whole AppSettings
// record, whose other keys the module ignores).
#include "base/json.hpp"

namespace base {

// `defaults` with the value of every one of its keys that `given` also holds.
// `given` may be null (no settings given); keys of `given` that the defaults
// lack are left out. Values are taken as they stand: the rule checks them.
Json merge_settings(const Json& defaults, const Json& given);

}  // namespace base
