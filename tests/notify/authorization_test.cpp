// The first-time authorization end to end: the test plays the browser by
// sending the redirect requests itself, and the fake server plays Kakao.
#include <gtest/gtest.h>

#include <thread>

#include <httplib.h>

#include "base/http_client.hpp"
#include "kakao_fixture.hpp"
#include "notify/authorization.hpp"
#include "notify/kakao_error.hpp"
#include "notify/pkce.hpp"

namespace notify_test {
namespace {

using base::Json;
using base::Params;
using namespace std::chrono_literals;

constexpr const char* kPageDone = "카카오 로그인이 완료되었습니다. 이 창은 닫으셔도 됩니다.";
constexpr const char* kPageFailed = "로그인에 실패했습니다. 창을 닫고 다시 시도해주세요.";
// The state is not known until the authorization address is opened, so the tables of visits carry
// this mark and browser() puts the real value in.
constexpr const char* kStatePlaceholder = "<state>";

const Json kExchangeAnswer = {{"access_token", "AT-1"},  {"token_type", "bearer"},
                              {"refresh_token", "RT-1"}, {"expires_in", 21599},
                              {"scope", "talk_message"}, {"refresh_token_expires_in", 5183999}};

// What the browser was asked to open, split up.
struct Authorize {
  std::string address;  // before '?'
  // Kept undecoded because a decoded query no longer tells whether the redirect address was
  // percent-encoded.
  std::string raw_query;
  Params query;
  // Gives the first match, and an empty text for a name that is missing, so the two cases look
  // alike to the caller.
  std::string value(std::string_view name) const {
    for (const auto& [n, v] : query)
      if (n == name) return v;
    return {};
  }
};

Authorize split(const std::string& url) {
  // Expects a '?' in the address; without one, both parts would hold the whole text.
  const auto q = url.find('?');
  Authorize out{url.substr(0, q), url.substr(q + 1), {}};
  out.query = test_support::parse_params(out.raw_query);
  return out;
}

// One request the browser sends to the listener; "<state>" stands for the
// state of the authorization request.
struct Visit {
  std::string path;
  Params query;
  int expected_status = 200;
  // Compared only for status 200; for a 404 the status is enough.
  std::string expected_page;
};

class KakaoAuthorization : public KakaoTest {
 protected:
  // Every test starts with a key but no tokens and with an exchange that succeeds; a test that
  // wants something else overrides these.
  KakaoAuthorization() {
    write_config({{"rest_api_key", "KEY-1"}});
    answer_token(kExchangeAnswer);
  }

  // A browser that records the address and then sends `visits` (the origin
  // taken from redirect_uri unless `origin` is given).
  notify::OpenBrowser browser(std::vector<Visit> visits, std::string origin = {}) {
    // The visits are sent, and their answers awaited, before this callback returns, so the
    // listener must already be serving when the browser is opened.
    return [this, visits = std::move(visits), origin](const std::string& url) {
      opened_.push_back(split(url));
      // A reference into the vector, good for as long as nothing is added to opened_ during the
      // visits.
      const Authorize& a = opened_.back();
      const std::string redirect = a.value("redirect_uri");
      const std::string base =
          origin.empty() ? redirect.substr(0, redirect.size() - std::string("/oauth").size())
                         : origin;
      for (const Visit& v : visits) {
        // Works on a copy, so that the mark is still there when the same browser is opened again
        // and gets a new state.
        Params query = v.query;
        for (auto& [name, value] : query)
          if (value == kStatePlaceholder) value = a.value("state");
        const auto res = base::HttpClient::get(base + v.path, query);
        // A mismatch does not end the visits; the later ones are still sent.
        EXPECT_EQ(res.status, v.expected_status) << v.path;
        if (v.expected_status == 200) {
          EXPECT_EQ(res.body, v.expected_page);
          EXPECT_EQ(res.header("Content-Type").value_or(""), "text/html; charset=utf-8");
        }
      }
    };
  }

  // Port 0 takes any free port, and the browser learns which one from redirect_uri.
  std::pair<bool, std::string> run(std::vector<Visit> visits, int port = 0,
                                   std::chrono::milliseconds timeout = 10s) {
    return notify::detail::_first_time_setup(browser(std::move(visits)), timeout, port);
  }

  // Grows with each opened address and is emptied only where a test clears it.
  std::vector<Authorize> opened_;
};

const std::pair<bool, std::string> kLinked{true, "카카오 연동이 완료되었습니다."};

TEST_F(KakaoAuthorization, RedirectOutcomes) {
  struct Case {
    const char* name;
    std::vector<Visit> visits;
    std::pair<bool, std::string> expected;
    const char* exchanged_code;  // nullptr: no exchange
  };
  const std::string state = kStatePlaceholder;
  // A code wins over an error that comes with it, the first of two codes counts, and empty values
  // are treated as missing, which gives "unknown". A request with a wrong, empty or missing state
  // gets the failure page but does not end the wait, so the right one after it still succeeds. In
  // the last case the listener goes on answering after the code has come, and none of the later
  // requests changes the outcome.
  const Case cases[] = {
      {"code", {{"/oauth", {{"code", "C1"}, {"state", state}}, 200, kPageDone}}, kLinked, "C1"},
      {"refused consent",
       {{"/oauth",
         {{"error", "access_denied"},
          {"error_description", "User denied access"},
          {"state", state}},
         200,
         kPageFailed}},
       {false, "카카오 인증 실패: access_denied"},
       nullptr},
      {"code and error",
       {{"/oauth", {{"error", "access_denied"}, {"code", "C1"}, {"state", state}}, 200, kPageDone}},
       kLinked,
       "C1"},
      {"code twice",
       {{"/oauth", {{"code", "C-FIRST"}, {"code", "C-SECOND"}, {"state", state}}, 200, kPageDone}},
       kLinked,
       "C-FIRST"},
      {"neither code nor error",
       {{"/oauth", {{"state", state}}, 200, kPageFailed}},
       {false, "카카오 인증 실패: unknown"},
       nullptr},
      {"blank code and blank error",
       {{"/oauth", {{"code", ""}, {"error", ""}, {"state", state}}, 200, kPageFailed}},
       {false, "카카오 인증 실패: unknown"},
       nullptr},
      {"wrong or missing state is not an outcome",
       {{"/oauth", {{"code", "EVIL"}, {"state", "guess"}}, 200, kPageFailed},
        {"/oauth", {{"code", "EVIL"}}, 200, kPageFailed},
        {"/oauth", {{"error", "access_denied"}, {"state", ""}}, 200, kPageFailed},
        {"/other", {{"code", "EVIL"}, {"state", state}}, 404, ""},
        {"/oauth", {{"code", "C2"}, {"state", state}}, 200, kPageDone}},
       kLinked,
       "C2"},
      {"later requests cannot undo a code",
       {{"/oauth", {{"code", "C1"}, {"state", state}}, 200, kPageDone},
        {"/favicon.ico", {}, 404, ""},
        {"/oauth", {{"state", state}}, 200, kPageFailed},
        {"/oauth", {{"error", "access_denied"}, {"state", state}}, 200, kPageFailed}},
       kLinked,
       "C1"},
  };
  for (const auto& c : cases) {
    // A case that succeeded leaves its exchange in the server's log and its tokens in the file, so
    // both are reset.
    kakao_.clear_requests();
    write_config({{"rest_api_key", "KEY-1"}});
    EXPECT_EQ(run(c.visits), c.expected) << c.name;
    const auto exchanges = token_requests();
    // Also guards the access to the first exchange below.
    ASSERT_EQ(exchanges.size(), c.exchanged_code ? 1u : 0u) << c.name;
    if (c.exchanged_code) {
      EXPECT_EQ(exchanges[0].form_value("code"), c.exchanged_code) << c.name;
      EXPECT_EQ(read_config()["refresh_token"], "RT-1") << c.name;
    } else {
      // The whole file is compared, so a failed login may not add anything to it.
      EXPECT_EQ(read_config(), Json({{"rest_api_key", "KEY-1"}})) << c.name;
    }
  }
}

TEST_F(KakaoAuthorization, AuthorizationAddressAndExchangeBelongTogether) {
  // With the empty secret the config has no client_secret key at all, and the exchange must then
  // leave the field out.
  for (const char* secret : {"", "SECRET-1"}) {
    kakao_.clear_requests();
    opened_.clear();
    Json config = {{"rest_api_key", "KEY-1"}};
    if (*secret) config["client_secret"] = secret;
    write_config(config);
    ASSERT_EQ(run({{"/oauth", {{"code", "C1"}, {"state", kStatePlaceholder}}, 200, kPageDone}}),
              kLinked);

    ASSERT_EQ(opened_.size(), 1u);
    const Authorize& a = opened_[0];
    EXPECT_EQ(a.address, kakao_.base_url() + "/oauth/authorize");
    std::vector<std::string> names;
    for (const auto& [n, v] : a.query) names.push_back(n);
    // The order of the parameters is checked too, not just their presence.
    EXPECT_EQ(names,
              (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                        "state", "code_challenge", "code_challenge_method"}));
    EXPECT_EQ(a.value("client_id"), "KEY-1");
    EXPECT_EQ(a.value("response_type"), "code");
    EXPECT_EQ(a.value("scope"), "talk_message");
    EXPECT_EQ(a.value("code_challenge_method"), "S256");
    // A base64url character holds 6 bits: 22 of them make 132, while 21 would make only 126.
    EXPECT_GE(a.value("state").size(), 22u) << "at least 128 bits of base64url";
    // Looks at the undecoded query, where a percent-encoded address would not match.
    EXPECT_NE(a.raw_query.find("redirect_uri=http://localhost:"), std::string::npos)
        << "the redirect address goes in as registered";

    const auto exchanges = token_requests();
    ASSERT_EQ(exchanges.size(), 1u);
    const auto& form = exchanges[0];
    EXPECT_EQ(form.form_value("grant_type"), "authorization_code");
    EXPECT_EQ(form.form_value("client_id"), "KEY-1");
    // The exchange has to repeat the redirect address of the authorization, including the port
    // picked for this run.
    EXPECT_EQ(form.form_value("redirect_uri"), a.value("redirect_uri"));
    // The address carries only the hash and the exchange the verifier, so hashing the one must
    // give the other.
    EXPECT_EQ(notify::detail::_code_challenge(form.form_value("code_verifier")),
              a.value("code_challenge"));
    // Looks for the field itself, so that an empty client_secret would count as sent.
    const bool sent_secret = std::any_of(form.form.begin(), form.form.end(),
                                         [](const auto& f) { return f.first == "client_secret"; });
    EXPECT_EQ(sent_secret, *secret != '\0');
    if (*secret) {
      EXPECT_EQ(form.form_value("client_secret"), secret);
    }
  }
}

TEST_F(KakaoAuthorization, EveryRequestHasItsOwnStateAndVerifier) {
  const std::vector<Visit> visits{
      {"/oauth", {{"code", "C"}, {"state", kStatePlaceholder}}, 200, kPageDone}};
  // The server's log is not cleared between the runs, so both exchanges can be compared below.
  run(visits);
  run(visits);
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_NE(opened_[0].value("state"), opened_[1].value("state"));
  EXPECT_NE(opened_[0].value("code_challenge"), opened_[1].value("code_challenge"));
  const auto exchanges = token_requests();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_NE(exchanges[0].form_value("code_verifier"), exchanges[1].form_value("code_verifier"));
}

TEST(KakaoPkce, ChallengeIsTheUnpaddedBase64urlOfSha256) {
  // SHA-256("abc") = ba7816bf 8f01cfea … f20015ad; its base64url ends in "-", "_" and
  // would end in "=" with padding.
  EXPECT_EQ(notify::detail::_code_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  // The bits 11111011 11111111 split into 62, 63 and, filled up with zeros, 60, which are "-", "_"
  // and "8". Plain base64 would give "+/8=".
  EXPECT_EQ(notify::detail::_base64url("\xfb\xff"), "-_8");
  // A single byte gives two characters, and the "==" that padding would add is left out.
  EXPECT_EQ(notify::detail::_base64url("f"), "Zg");
}

TEST_F(KakaoAuthorization, StoresExpiriesAndKeepsKeysWrittenDuringTheWait) {
  struct Case {
    const char* name;
    Json answer;
    double access_seconds, refresh_seconds;
  };
  // Lifetimes that are left out must give the same expiries as the first case, so 21599 and
  // 5183999 are the defaults. The third case differs from both defaults, which shows that the
  // given values are used.
  const Case cases[] = {
      {"lifetimes given", kExchangeAnswer, 21599, 5183999},
      {"lifetimes left out", {{"access_token", "AT-1"}, {"refresh_token", "RT-1"}}, 21599, 5183999},
      {"other lifetimes",
       {{"access_token", "AT-1"},
        {"refresh_token", "RT-1"},
        {"expires_in", 43199},
        {"refresh_token_expires_in", 5184000}},
       43199,
       5184000},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so that neither the tokens nor the foreign key of the last one
    // remain.
    write_config({{"rest_api_key", "KEY-1"}, {"client_secret", "S"}});
    answer_token(c.answer);
    // Another program of the maker writes the file while the user logs in.
    auto visit =
        browser({{"/oauth", {{"code", "C1"}, {"state", kStatePlaceholder}}, 200, kPageDone}});
    // The key is already in the address at this point, so the config has been read before the file
    // changes here. Writing that earlier copy back after the exchange would lose
    // other_program_port.
    auto meanwhile = [&](const std::string& url) {
      Json other = read_config();
      other["other_program_port"] = 8879;
      write_config(other);
      visit(url);
    };
    ASSERT_EQ(notify::detail::_first_time_setup(meanwhile, 10s, 0), kLinked) << c.name;
    // The comparison covers the whole file. The expiries are points in time, kNow plus the
    // lifetime, not the lifetimes themselves.
    EXPECT_EQ(read_config(), Json({{"rest_api_key", "KEY-1"},
                                   {"client_secret", "S"},
                                   {"other_program_port", 8879},
                                   {"access_token", "AT-1"},
                                   {"access_token_expires_at", kNow + c.access_seconds},
                                   {"refresh_token", "RT-1"},
                                   {"refresh_token_expires_at", kNow + c.refresh_seconds}}))
        << c.name;
  }
}

TEST_F(KakaoAuthorization, RefusedExchangeGivesStatusAndBodyWithoutTheCode) {
  answer_token({{"error", "invalid_grant"},
                {"error_description", "authorization code not found for code=C-SECRET"},
                {"error_code", "KOE320"}},
               400);
  // Taken as bytes, so that even a mere change of layout would show.
  const std::string before = read_config_bytes();
  // The browser still gets the page for success, because it is answered for the code and not for
  // the exchange; the failure shows only in the result. The code is masked wherever the answer
  // repeats it, while the name before it stays.
  EXPECT_EQ(run({{"/oauth", {{"code", "C-SECRET"}, {"state", kStatePlaceholder}}, 200, kPageDone}}),
            std::make_pair(false, std::string(R"(토큰 발급 실패: 400 {"error":"invalid_grant",)"
                                              R"("error_description":"authorization code not )"
                                              R"(found for code=***","error_code":"KOE320"})")));
  EXPECT_EQ(read_config_bytes(), before);
}

TEST_F(KakaoAuthorization, RefusalThatEchoesTheFormCarriesNoSecretAndStaysShort) {
  // Slash, plus and blank are altered by the encoding, so the plain and the encoded secret are
  // different texts and both have to be masked.
  const std::string secret = "S/1+2 3";
  write_config({{"rest_api_key", "KEY-1"}, {"client_secret", secret}});
  // Sends the whole form back, which holds the secret and the code, followed by 900,000 dots to
  // test the cut.
  handle_token([](const httplib::Request& req, httplib::Response& res) {
    res.status = 400;
    res.set_content("bad request: " + req.body + std::string(900000, '.'), "text/plain");
  });
  const auto [ok, text] =
      run({{"/oauth", {{"code", "C-SECRET"}, {"state", kStatePlaceholder}}, 200, kPageDone}});
  EXPECT_FALSE(ok);
  EXPECT_TRUE(
      text.starts_with("토큰 발급 실패: 400 bad request: grant_type=authorization_code&"
                       "client_id=KEY-1&"))
      << text.substr(0, 200);
  // The secret is looked for in both spellings, and the code as well.
  for (const std::string& leak :
       {secret, base::HttpClient::percent_encode(secret), std::string("C-SECRET")})
    EXPECT_EQ(text.find(leak), std::string::npos) << leak;
  EXPECT_LT(text.size(), 1000u);
}

// A refusal comes back as a result with a text, but an exchange that succeeds without a usable
// answer, or that finds no server, is thrown.
TEST_F(KakaoAuthorization, UnusableExchangeIsRaisedAndChangesNothing) {
  const std::vector<Visit> visits{
      {"/oauth", {{"code", "C1"}, {"state", kStatePlaceholder}}, 200, kPageDone}};
  const std::string before = read_config_bytes();

  // An access token alone is not enough: it must not be stored without a refresh token beside it.
  answer_token({{"access_token", "AT-1"}, {"expires_in", 21599}});
  EXPECT_THROW(run(visits), notify::KakaoError) << "no refresh token";
  answer_token_text("<html>busy</html>");
  EXPECT_THROW(run(visits), notify::KakaoError);
  EXPECT_EQ(read_config_bytes(), before);

  // Comes last, because from here on the exchanges go to a port where no server is expected. The
  // browser's visits go to the local listener and still work.
  endpoints_.change([](base::Endpoints& e) { e.kakao_auth_base = "http://127.0.0.1:1"; });
  EXPECT_THROW(run(visits), base::HttpError);
  EXPECT_EQ(read_config_bytes(), before);
}

TEST_F(KakaoAuthorization, TimeOutReleasesThePortForTheNextCall) {
  // The visit carries a wrong state and so does not count, which leaves the 300 ms to run out.
  const auto [ok, text] =
      run({{"/oauth", {{"code", "EVIL"}, {"state", "guess"}}, 200, kPageFailed}}, 0, 300ms);
  EXPECT_EQ(std::make_pair(ok, text),
            std::make_pair(false, std::string("로그인 대기 시간이 초과되었습니다.")));
  EXPECT_TRUE(token_requests().empty());
  ASSERT_EQ(opened_.size(), 1u);
  const std::string redirect = opened_[0].value("redirect_uri");
  // The last colon stands before the port, and std::stoi stops at the slash after it.
  const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));

  // Asks for the very same port at once, which can be bound only if the call before has closed its
  // listener.
  EXPECT_EQ(run({{"/oauth", {{"code", "C1"}, {"state", kStatePlaceholder}}, 200, kPageDone}}, port),
            kLinked);
  EXPECT_EQ(opened_.back().value("redirect_uri"), redirect);
}

TEST_F(KakaoAuthorization, BusyPortIsRaisedBeforeAnyBrowserOpens) {
  httplib::Server other;  // the library's defaults, as another program might use
  const int port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { other.listen_after_bind(); });
  while (!other.is_running()) std::this_thread::sleep_for(1ms);

  // The port is taken before the address is opened, so the user is not sent to a login whose
  // answer could not be received.
  EXPECT_THROW(run({}, port), std::runtime_error);
  EXPECT_TRUE(opened_.empty());
  // The serving thread returns only after the stop, so joining it first would wait for ever.
  other.stop();
  serving.join();
}

TEST_F(KakaoAuthorization, ListensOnTheIpv6LoopbackToo) {
  {
    // Serves for a moment on ::1 to find out whether the machine has it; the block ends the probe
    // before the real listener starts.
    httplib::Server probe;
    if (probe.bind_to_any_port("::1") <= 0) GTEST_SKIP() << "no IPv6 loopback here";
    std::thread t([&] { probe.listen_after_bind(); });
    while (!probe.is_running()) std::this_thread::sleep_for(1ms);
    probe.stop();
    t.join();
  }
  int port = 0;
  auto find_port = [&](const std::string& url) {
    const std::string redirect = split(url).value("redirect_uri");
    port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    // The redirect address says localhost, which may well lead to IPv4, so the port is taken from
    // it and the IPv6 address is given as the origin.
    browser({{"/oauth", {{"code", "C1"}, {"state", kStatePlaceholder}}, 200, kPageDone}},
            "http://[::1]:" + std::to_string(port))(url);
  };
  EXPECT_EQ(notify::detail::_first_time_setup(find_port, 10s, 0), kLinked);
}

// True only if something answers an HTTP request on the IPv4 loopback, whatever the status; a
// failed connection or no answer within the limits gives false.
bool port_in_use(int port) {
  httplib::Client probe("127.0.0.1", port);
  probe.set_connection_timeout(1s);
  return static_cast<bool>(probe.Get("/"));
}

TEST_F(KakaoAuthorization, WithoutAKeyNothingStarts) {
  write_config(Json::object());
  // Another program may be using the fixed port already, and then an answer there later says
  // nothing about this call. The check at the end is made only if the port was quiet before.
  const bool busy_before = port_in_use(notify::REDIRECT_PORT);
  bool opened = false;
  EXPECT_EQ(notify::first_time_setup([&](const std::string&) { opened = true; }),
            std::make_pair(false, std::string("REST API 키가 설정되지 않았습니다. "
                                              "setup_rest_api_key()를 먼저 호출하세요.")));
  EXPECT_FALSE(opened);
  if (!busy_before) {
    EXPECT_FALSE(port_in_use(notify::REDIRECT_PORT));
  }
}

TEST_F(KakaoAuthorization, UsesTheRegisteredRedirectAddressOnPort8878) {
  if (port_in_use(notify::REDIRECT_PORT)) GTEST_SKIP() << "port 8878 is in use";
  // The origin is written out instead of being taken from the address, so the visit itself proves
  // that the listener is on this port.
  auto visit = browser({{"/oauth", {{"code", "C1"}, {"state", kStatePlaceholder}}, 200, kPageDone}},
                       "http://localhost:8878");
  auto check = [&](const std::string& url) {
    // The "&" on both sides shows that the address stands there unencoded and ends right after
    // /oauth.
    EXPECT_NE(url.find("&redirect_uri=http://localhost:8878/oauth&"), std::string::npos) << url;
    visit(url);
  };
  // Goes through the public function, which is given no port and must use the registered one by
  // itself.
  EXPECT_EQ(notify::first_time_setup(check, 10s), kLinked);
  ASSERT_EQ(token_requests().size(), 1u);
  EXPECT_EQ(token_requests()[0].form_value("redirect_uri"), "http://localhost:8878/oauth");
  EXPECT_FALSE(port_in_use(notify::REDIRECT_PORT)) << "released when the call returns";
}

}  // namespace
}  // namespace notify_test
