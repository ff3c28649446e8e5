#pragma once
// Common ground of the notifier tests: a fake server playing Kakao's
// authorization and API servers, the configuration in a temporary per-user
// folder, and the notifier's clock stopped at a fixed instant.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/endpoints.hpp"
#include "base/json.hpp"
#include "notify/clock.hpp"
#include "support/fake_server.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace notify_test {

// The notifier's now during a test, in epoch seconds.
inline constexpr double kNow = 1'760'000'000;

inline constexpr const char* kSite = "https://www.example.test/moru";

class KakaoTest : public ::testing::Test {
 protected:
  KakaoTest();
  ~KakaoTest() override;

  // Moves the notifier's clock.
  void set_now(double epoch_seconds);
  static base::Instant instant_of(double epoch_seconds);

  // The shared copy, written and read directly, as another program would.
  void write_config(const base::Json& config) const;
  base::Json read_config() const;
  std::string read_config_bytes() const;

  // A linked configuration whose access token "AT-OLD" expires `expires_in`
  // seconds from kNow.
  static base::Json linked_config(double expires_in);

  // The token endpoint answers `body` with `status`; renewals and exchanges alike.
  void answer_token(const base::Json& body, int status = 200);
  void answer_token_text(std::string body, int status = 200);
  // The token endpoint runs `handler` instead of a canned answer.
  void handle_token(test_support::FakeServer::Handler handler);
  // The send endpoint answers `body` with `status`.
  void answer_send(const std::string& body, int status = 200);

  std::vector<test_support::RecordedRequest> token_requests() const {
    return kakao_.requests_to("/oauth/token");
  }
  std::vector<test_support::RecordedRequest> send_requests() const {
    return kakao_.requests_to("/v2/api/talk/memo/default/send");
  }

  test_support::ScopedManualClock clock_{notify::detail::clock(), instant_of(kNow)};
  test_support::TempDir temp_;
  test_support::ScopedLocations locations_{temp_.path()};
  test_support::FakeServer kakao_;
  test_support::ScopedEndpoints endpoints_;

 private:
  std::mutex answer_mutex_;
  std::string token_body_ = "{}";
  test_support::FakeServer::Handler token_handler_;
  int token_status_ = 200;
  std::string send_body_ = R"({"result_code":0})";
  int send_status_ = 200;
};

}  // namespace notify_test
