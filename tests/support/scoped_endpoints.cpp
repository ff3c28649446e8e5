#include "support/scoped_endpoints.hpp"

namespace test_support {

ScopedEndpoints::ScopedEndpoints() : saved_(base::endpoints()) {}

ScopedEndpoints::ScopedEndpoints(const Edit& edit) : ScopedEndpoints() {
  change(edit);
}

ScopedEndpoints::ScopedEndpoints(base::Endpoints value) : ScopedEndpoints() {
  base::set_endpoints(std::move(value));
}

ScopedEndpoints::~ScopedEndpoints() {
  base::set_endpoints(saved_);
}

void ScopedEndpoints::change(const Edit& edit) {
  base::Endpoints e = base::endpoints();
  // A test that points the services at its own servers never streams from
  // the real market's address; one that wants the stream names its own.
  if (e.stream_base == base::default_endpoints().stream_base) e.stream_base.clear();
  edit(e);
  base::set_endpoints(std::move(e));
}

}  // namespace test_support
