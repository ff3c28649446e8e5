#include "market_fixture.hpp"

#include <fstream>
#include <sstream>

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

void MarketTest::SetUp() {
  saved_locations_ = base::locations();
  std::filesystem::create_directories(program_dir());
  base::set_locations(base::compute_locations(program_dir(), base::path_utf8(local_dir())));
  endpoints_.change([this](base::Endpoints& e) { e.api_base = server_.base_url(); });

  market::set_pacing_enabled(false);
  market::detail::reset_pacing();
  market::detail::set_request_timeout(market::detail::kRequestTimeout);

  market_.issue_tokens();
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

}  // namespace market_test
