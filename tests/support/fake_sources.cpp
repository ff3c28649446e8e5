/*
 * Builds the fixture by pointing the service addresses at three loopback servers, then switching
 * off pacing and emptying the token cache, both of which are process-wide. Tests add canned
 * answers and stored credentials as they need them, and read sent messages back from the requests
 * the Kakao server recorded. The destructor stops the API server before its members go and resets
 * the shared state for the next test.
 */
#include "support/fake_sources.hpp"

#include <chrono>

#include "base/json_file.hpp"
#include "base/time.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "market/token_cache.hpp"
#include "notify/config.hpp"

namespace sources_test {

base::Json envelope(base::Json payload) {
  return {{"result", std::move(payload)}};
}

std::string listing_csv(const std::vector<std::string>& rows) {
  std::string out =
      "\xEF\xBB\xBF,Code,ISU_CD,Name,Market,Dept,Close,ChangeCode,Changes,ChagesRatio,Open,High,"
      "Low,Volume,Amount,Marcap,Stocks,MarketId\n";
  // The index fills the unnamed first column: the first row "A,B" becomes "0,A,B". Cells are not
  // quoted, so a comma inside one would shift the columns after it.
  for (std::size_t i = 0; i < rows.size(); ++i) out += std::to_string(i) + "," + rows[i] + "\n";
  return out;
}

FakeSources::FakeSources() {
  endpoints_.change([this](base::Endpoints& e) {
    e.api_base = api_.base_url();
    e.listing_base = listing_.base_url();
    e.kakao_auth_base = kakao_.base_url();
    e.kakao_api_base = kakao_.base_url();
  });
  market::set_pacing_enabled(false);
  market::detail::_token_cache().clear();

  market_.issue_tokens();
  kakao_.post(kKakaoSendPath, [](const httplib::Request&, httplib::Response& res) {
    test_support::reply_json(res, {{"result_code", 0}});
  });
}

FakeSources::~FakeSources() {
  api_.stop();  // its handlers read market_, which goes first
  market::detail::_token_cache().clear();
  // Turned on outright, whatever the setting was before the fixture.
  market::set_pacing_enabled(true);
}

void FakeSources::store_credentials() {
  market::setup_credentials("client-1", "secret-1");
}

void FakeSources::link_kakao() {
  const double now = std::chrono::duration<double>(base::system_now().time_since_epoch()).count();
  // Expiry times are seconds since the epoch: the access token lasts 10 days (864000 s), the
  // refresh token 100.
  notify::detail::_save_config({{"rest_api_key", "KEY-1"},
                                {"access_token", "AT-1"},
                                {"refresh_token", "RT-1"},
                                {"access_token_expires_at", now + 864000},
                                {"refresh_token_expires_at", now + 8640000}});
}

void FakeSources::serve(const std::string& path, const base::Json& body) {
  // The body is captured by value because the handler runs later, on a server thread. httplib
  // takes the first matching route, so serving a path twice keeps the first answer.
  api_.get(path, [body](const httplib::Request&, httplib::Response& res) {
    test_support::reply_json(res, body);
  });
}

void FakeSources::serve_listing(const std::string& csv) {
  // Matches whatever path ends in .csv, so the date in it plays no part.
  listing_.get(".*\\.csv", [csv](const httplib::Request&, httplib::Response& res) {
    res.set_content(csv, "text/csv");
  });
}

std::vector<std::string> FakeSources::kakao_texts() const {
  std::vector<std::string> out;
  for (const auto& request : kakao_.requests_to(kKakaoSendPath))
    out.push_back(base::parse_json(request.form_value("template_object")).at("text"));
  return out;
}

}  // namespace sources_test
