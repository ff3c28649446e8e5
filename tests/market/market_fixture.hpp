#pragma once
// Common ground of the market-data client tests: a fake API server on
// loopback, credentials in a temporary program folder and per-user folder,
// a token endpoint that issues "t1", "t2", ... and counts what it issued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/locations.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace market_test {

using TempFolder = test_support::TempDir;

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// Seconds on a clock the test moves by hand, installed as the token clock.
class ManualClock {
 public:
  ManualClock();   // installs itself, starting at a fixed instant
  ~ManualClock();  // restores the system clock
  void advance(double seconds) { offset_us_ += static_cast<long long>(seconds * 1e6); }

 private:
  std::atomic<long long> offset_us_{0};
};

class MarketTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Seconds the token endpoint states in `expires_in`; absent leaves the member out.
  void set_token_lifetime(std::optional<base::Json> expires_in);

  // Makes the token endpoint answer this instead of issuing a token.
  void set_token_answer(int status, std::string body, std::string content_type);
  // Makes the token endpoint take this long before it answers.
  void set_token_delay(std::chrono::milliseconds delay);

  // Answers every GET not routed otherwise with `body` (status 200), or with
  // the given status and text; a later call replaces the answer.
  void serve_all(const base::Json& body);
  void serve_all(int status, std::string body, std::string content_type = "application/json");

  // The GET requests received, in order.
  std::vector<test_support::RecordedRequest> gets() const;

  int tokens_issued() const { return tokens_issued_.load(); }
  // Form fields of every token request, in the order received.
  std::vector<base::Params> token_forms() const;
  std::filesystem::path program_dir() const { return folder_.path() / "program"; }
  std::filesystem::path local_dir() const { return folder_.path() / "local"; }

  TempFolder folder_;
  test_support::FakeServer server_;
  test_support::ScopedEndpoints endpoints_;

 private:
  std::atomic<int> tokens_issued_{0};
  mutable std::mutex token_mutex_;
  std::vector<base::Params> token_forms_;
  std::optional<base::Json> expires_in_ = base::Json(86400);
  struct CannedAnswer {
    int status;
    std::string body, content_type;
  };
  std::optional<CannedAnswer> token_answer_;
  std::optional<CannedAnswer> get_answer_;  // guarded by token_mutex_
  std::chrono::milliseconds token_delay_{0};
  base::Locations saved_locations_;
};

}  // namespace market_test
