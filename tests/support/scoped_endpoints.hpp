#pragma once
// The service addresses a test points elsewhere, put back when it ends.
#include <functional>

#include "base/endpoints.hpp"

namespace test_support {

// Saves the addresses in force on construction and restores them on
// destruction; in between, `edit` (given or passed to change) changes them.
// An edit starts from no stream address when the real market's was in force
// (no stream: every read a request).
class ScopedEndpoints {
 public:
  using Edit = std::function<void(base::Endpoints&)>;

  ScopedEndpoints();
  explicit ScopedEndpoints(const Edit& edit);
  explicit ScopedEndpoints(base::Endpoints value);
  ~ScopedEndpoints();
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

  // Applies `edit` to the addresses in force.
  void change(const Edit& edit);
  const base::Endpoints& saved() const { return saved_; }

 private:
  base::Endpoints saved_;
};

}  // namespace test_support
