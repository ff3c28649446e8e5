#include "market_fixture.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "base/http_client.hpp"
#include "base/random.hpp"
#include "market/client_hooks.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"

namespace market_test {
namespace {

constexpr const char* kFarewellPath = "/test-farewell";

}  // namespace

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ManualClock::ManualClock() {
  // 2026-03-25 09:30:00 KST.
  const base::Instant start{std::chrono::seconds(1'774'398'600)};
  market::detail::set_clock(
      [this, start] { return start + std::chrono::microseconds(offset_us_.load()); });
}

ManualClock::~ManualClock() {
  market::detail::set_clock({});
}

void MarketTest::SetUp() {
  saved_locations_ = base::locations();
  std::filesystem::create_directories(program_dir());
  base::set_locations(base::compute_locations(program_dir(), base::path_utf8(local_dir())));
  endpoints_.change([this](base::Endpoints& e) { e.api_base = server_.base_url(); });

  market::set_pacing_enabled(false);
  market::detail::reset_pacing();
  market::detail::set_request_timeout(market::detail::kRequestTimeout);

  server_.post("/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(token_mutex_);
    token_forms_.push_back(test_support::parse_params(req.body));
    const auto delay = token_delay_;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
    if (token_answer_) {
      res.status = token_answer_->status;
      res.set_content(token_answer_->body, token_answer_->content_type);
      return;
    }
    base::Json body = {{"access_token", "t" + std::to_string(++tokens_issued_)},
                       {"token_type", "Bearer"}};
    if (expires_in_) body["expires_in"] = *expires_in_;
    test_support::reply_json(res, body);
  });
  server_.get(kFarewellPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "text/plain");
  });
  market::setup_credentials("id", "secret");  // also empties the token cache
}

void MarketTest::TearDown() {
  // The client keeps this thread's connection open and the server would wait
  // for it until its keep-alive time-out when stopped; a request that asks for
  // the connection to be closed ends it on both sides.
  try {
    base::RequestOptions options;
    options.headers = {{"Connection", "close"}};
    base::HttpClient::get(server_.base_url() + kFarewellPath, {}, options);
  } catch (const std::exception&) {
  }
  market::set_pacing_enabled(true);
  market::detail::reset_pacing();
  market::detail::set_request_timeout(market::detail::kRequestTimeout);
  base::set_locations(saved_locations_);
}

void MarketTest::set_token_lifetime(std::optional<base::Json> expires_in) {
  std::lock_guard lock(token_mutex_);
  expires_in_ = std::move(expires_in);
}

std::vector<base::Params> MarketTest::token_forms() const {
  std::lock_guard lock(token_mutex_);
  return token_forms_;
}

void MarketTest::set_token_answer(int status, std::string body, std::string content_type) {
  std::lock_guard lock(token_mutex_);
  token_answer_ = CannedAnswer{status, std::move(body), std::move(content_type)};
}

void MarketTest::set_token_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(token_mutex_);
  token_delay_ = delay;
}

void MarketTest::serve_all(const base::Json& body) {
  serve_all(200, base::dump_json(body, -1));
}

void MarketTest::serve_all(int status, std::string body, std::string content_type) {
  std::lock_guard lock(token_mutex_);
  const bool first = !get_answer_;
  get_answer_ = CannedAnswer{status, std::move(body), std::move(content_type)};
  if (!first) return;
  server_.get(".*", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(token_mutex_);
    res.status = get_answer_->status;
    res.set_content(get_answer_->body, get_answer_->content_type);
  });
}

std::vector<test_support::RecordedRequest> MarketTest::gets() const {
  std::vector<test_support::RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.method == "GET" && r.path != kFarewellPath) out.push_back(std::move(r));
  return out;
}

}  // namespace market_test
