/*
 * Puts the fake server, the clock and the notifier's in-memory tokens into a known state for each
 * test. Both Kakao base addresses lead to one server, whose two routes read the answer fields at
 * request time, so a test can change an answer between requests. Those fields are shared with the
 * server's handlers and guarded by answer_mutex_.
 */
#include "kakao_fixture.hpp"

#include <chrono>

#include "base/json_file.hpp"
#include "notify/config.hpp"
#include "notify/token.hpp"

namespace notify_test {

KakaoTest::KakaoTest() {
  endpoints_.change([this](base::Endpoints& e) {
    e.kakao_auth_base = kakao_.base_url();
    e.kakao_api_base = kakao_.base_url();
    e.maker_site = kSite;
  });
  set_now(kNow);
  // Tokens in memory do not belong to the fixture object, so they are dropped here and again in
  // the destructor to keep tests independent.
  notify::detail::_clear_tokens_in_memory();
  kakao_.post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
    // Held while a custom handler runs, so token requests are answered one at a time; such a
    // handler must not call the answer_ or handle_ setters, which take the same non-recursive
    // mutex.
    std::lock_guard lock(answer_mutex_);
    if (token_handler_) return token_handler_(req, res);
    res.status = token_status_;
    res.set_content(token_body_, "application/json");
  });
  kakao_.post("/v2/api/talk/memo/default/send",
              [this](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(answer_mutex_);
                res.status = send_status_;
                res.set_content(send_body_, "application/json");
              });
}

KakaoTest::~KakaoTest() {
  notify::detail::_clear_tokens_in_memory();
}

base::Instant KakaoTest::instant_of(double epoch_seconds) {
  // Converts to whole microseconds, cutting off any smaller fraction: 1.5 becomes 1,500,000.
  return base::Instant(std::chrono::microseconds(static_cast<long long>(epoch_seconds * 1e6)));
}

void KakaoTest::set_now(double epoch_seconds) {
  clock_.set(instant_of(epoch_seconds));
}

void KakaoTest::write_config(const base::Json& config) const {
  std::filesystem::create_directories(notify::SHARED_CONFIG_DIR());
  base::write_json_file(notify::SHARED_CONFIG_PATH(), config);
}

base::Json KakaoTest::read_config() const {
  return base::read_json_file(notify::SHARED_CONFIG_PATH()).value_or(base::Json());
}

std::string KakaoTest::read_config_bytes() const {
  return base::read_file_bytes(notify::SHARED_CONFIG_PATH()).value_or("");
}

base::Json KakaoTest::linked_config(double expires_in) {
  return {{"rest_api_key", "KEY-1"},
          {"access_token", "AT-OLD"},
          {"refresh_token", "RT-OLD"},
          {"access_token_expires_at", kNow + expires_in},
          {"refresh_token_expires_at", kNow + 1'000'000.0}};
}

void KakaoTest::answer_token(const base::Json& body, int status) {
  answer_token_text(base::dump_json(body, -1), status);
}

void KakaoTest::answer_token_text(std::string body, int status) {
  std::lock_guard lock(answer_mutex_);
  token_body_ = std::move(body);
  token_status_ = status;
}

void KakaoTest::handle_token(test_support::FakeServer::Handler handler) {
  std::lock_guard lock(answer_mutex_);
  // An empty handler, as in handle_token({}), brings back the canned body and status.
  token_handler_ = std::move(handler);
}

void KakaoTest::answer_send(const std::string& body, int status) {
  std::lock_guard lock(answer_mutex_);
  send_body_ = body;
  send_status_ = status;
}

}  // namespace notify_test
