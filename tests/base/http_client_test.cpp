/*
 * Exercises the HTTP client against a loopback server, where a test installs its handlers, sends
 * requests and then looks at the answers, the requests the server recorded or the number of
 * connections it opened. For get and post_form an error status is an ordinary answer, while a
 * refused address, a time-out or an oversized body throws HttpError and a stop throws
 * StopRequested. A download is stricter: a missing file throws as well, and a failed one leaves
 * nothing on disk. Connections are kept for later requests and pass from thread to thread, so
 * tests that count them start with a server of their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/http_client.hpp"
#include "base/stop_event.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::HttpClient;
using base::HttpError;
using namespace std::chrono_literals;

TEST(HttpClient, GetSendsQueryInOrderPercentEncoded) {
  test_support::FakeServer server;
  server.get("/q", [](const httplib::Request&, httplib::Response& res) {
    test_support::reply_json(res, {{"ok", true}});
  });
  auto res = HttpClient::get(server.base_url() + "/q",
                             {{"symbols", "005930,000660"}, {"a b", "한 &="}, {"count", "50"}},
                             {.headers = {{"Authorization", "Bearer t"}}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true})");
  EXPECT_EQ(res.header("content-type").value_or(""), "application/json");
  // The recorded query is an ordered list, and these names are not in alphabetical order, so a
  // client that sorted them would fail. The value with a space, & and = comes back whole only if
  // it was encoded; a bare & would have split it in two.
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.query,
            (base::Params{{"symbols", "005930,000660"}, {"a b", "한 &="}, {"count", "50"}}));
  EXPECT_EQ(r.header("Authorization"), "Bearer t");
}

TEST(HttpClient, PostFormAndErrorStatusesComeBackAsAnswers) {
  test_support::FakeServer server;
  server.post("/oauth2/token", [](const httplib::Request&, httplib::Response& res) {
    test_support::reply_json(res, {{"error", "invalid_client"}}, 401);
  });
  auto res = HttpClient::post_form(server.base_url() + "/oauth2/token",
                                   {{"grant_type", "client_credentials"}, {"client_id", "a+b"}});
  EXPECT_EQ(res.status, 401);
  const auto r = server.requests().at(0);
  // In a form body a bare + stands for a space, so the plus has to travel as %2B or the server
  // would read "a b".
  EXPECT_EQ(r.body, "grant_type=client_credentials&client_id=a%2Bb");
  EXPECT_EQ(r.form_value("client_id"), "a+b");
  EXPECT_EQ(HttpClient::get(server.base_url() + "/none").status, 404);
}

TEST(HttpClient, RefusesPlainHttpBeyondLoopbackAndOtherSchemes) {
  for (const char* url : {"http://example.com/x", "http://10.0.0.1/", "http://127.0.0.1.evil.com/",
                          "file:///etc/passwd", "ftp://127.0.0.1/", "not a url"}) {
    try {
      HttpClient::get(url);
      ADD_FAILURE() << url;
    } catch (const HttpError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
  // Only the address rule is asked here. A get would need something listening on port 1 and a
  // connection to an outside host.
  for (const char* url :
       {"http://127.0.0.1:1/", "http://localhost:1/", "http://[::1]:1/", "https://example.com/"})
    EXPECT_NO_THROW(HttpClient::check_address(url)) << url;
}

TEST(HttpClient, TimeOutIsAnErrorWithinTheLimit) {
  test_support::FakeServer server;
  server.get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(800ms);
    res.set_content("late", "text/plain");
  });
  try {
    HttpClient::get(server.base_url() + "/slow", {}, {.headers = {}, .timeout = 200ms});
    ADD_FAILURE() << "expected a time-out";
  } catch (const HttpError& e) {
    // HttpError covers other failures too, so the text is what shows that the 200 ms limit ended
    // the wait and not, say, a failed connection.
    EXPECT_NE(std::string(e.what()).find("시간 초과"), std::string::npos) << e.what();
  }
}

// The answer that never comes: a stop ends the wait, and so does a first-byte
// limit shorter than the whole one; a client without either waits it out.
TEST(HttpClient, AStopOrTheFirstByteLimitEndsAnAnswerThatNeverComes) {
  test_support::FakeServer server;
  std::atomic<bool> stop{false};
  base::StopEvent release;
  server.get("/hang", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("stop")) stop = true;  // the stop comes while the client waits
    release.wait_for(30s);
    res.set_content("late", "text/plain");
  });
  {
    // The inner block ends the scope before the next request. The flag stays true, so with the
    // scope still in force the second get could end as StopRequested and not as the HttpError
    // expected.
    const base::StopScope scope(stop);
    EXPECT_THROW(HttpClient::get(server.base_url() + "/hang", {{"stop", "1"}},
                                 {.headers = {}, .timeout = 30s}),
                 base::StopRequested);
  }
  EXPECT_THROW(HttpClient::get(server.base_url() + "/hang", {},
                               {.headers = {}, .timeout = 30s, .first_byte_timeout = 200ms}),
               HttpError);
  // Handlers may still be waiting on release. They are let go and the server is stopped before the
  // function returns, because stop and release were declared after the server and are destroyed
  // before it, while the handlers hold references to both.
  release.set();
  server.stop();
}

TEST(HttpClient, OneConnectionServesManyRequestsOnAThread) {
  test_support::FakeServer server;
  server.get("/p", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  for (int i = 0; i < 20; ++i) HttpClient::get(server.base_url() + "/p");
  // This path has no POST handler and the answer is not looked at; what counts is that a different
  // method goes over the same connection.
  HttpClient::post_form(server.base_url() + "/p", {{"a", "1"}});
  EXPECT_EQ(server.connections_opened(), 1u);
}

// A detached thread's connection outlives the thread: the next thread's
// request takes it over instead of opening one more (nothing is left behind
// for the end of a thread to clean up).
TEST(HttpClientConcurrency, ThreadsThatEndHandTheirConnectionOn) {
  test_support::FakeServer server;
  server.get("/p", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  for (int i = 0; i < 8; ++i) {
    std::promise<long> status;
    auto answer = status.get_future();
    std::thread([&server, status = std::move(status)]() mutable {
      status.set_value(HttpClient::get(server.base_url() + "/p").status);
    }).detach();
    // Waiting here makes the threads take turns. The promise is set once get has returned but
    // perhaps before the thread has ended, so the connection must be free for others by the end of
    // the request and not of the thread.
    EXPECT_EQ(answer.get(), 200);
  }
  // This thread takes it over too (and so closes it when the server stops).
  EXPECT_EQ(HttpClient::get(server.base_url() + "/p").status, 200);
  EXPECT_EQ(server.connections_opened(), 1u);
}

TEST(HttpClient, OversizedBodyIsRefused) {
  test_support::FakeServer server;
  server.get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "text/plain");
  });
  // A body of 4096 bytes against a cap of 1024 throws; it is not handed back cut short.
  EXPECT_THROW(
      HttpClient::get(server.base_url() + "/big", {},
                      {.headers = {}, .timeout = base::kDefaultTimeout, .max_body_bytes = 1024}),
      HttpError);
}

TEST(HttpClient, DownloadStreamsToFileAndCleansUpOnFailure) {
  test_support::FakeServer server;
  std::string payload;
  for (int i = 0; i < 700'000; ++i) payload.push_back(static_cast<char>('a' + i % 26));
  server.get("/release.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/zip");
  });
  server.get("/truncated.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Length", "100000");
    res.set_content_provider(100000, "application/zip",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("partial", 7);
                               return false;  // drop the connection mid-body
                             });
  });
  test_support::TempDir dir;
  std::size_t last_done = 0;
  // The callback gets the running total, not the size of the latest piece, so its last value
  // equals the payload. Returning true lets the download go on.
  const auto n = HttpClient::download(server.base_url() + "/release.zip", dir.path() / "a.zip", {},
                                      [&](std::size_t done, std::optional<std::size_t>) {
                                        last_done = done;
                                        return true;
                                      });
  EXPECT_EQ(n, payload.size());
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "a.zip"), payload.size());
  EXPECT_EQ(last_done, payload.size());

  // One fails by its status, the other after 7 of the 100,000 bytes it announced. A short body
  // must not pass for a finished file.
  for (const char* path : {"/missing.zip", "/truncated.zip"}) {
    EXPECT_THROW(HttpClient::download(server.base_url() + path, dir.path() / "b.zip"), HttpError)
        << path;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.zip")) << path;
  }
  // Returning false from the callback cancels the download, which counts as a failure and removes
  // the file.
  EXPECT_THROW(HttpClient::download(server.base_url() + "/release.zip", dir.path() / "c.zip", {},
                                    [](std::size_t, std::optional<std::size_t>) { return false; }),
               HttpError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.zip"));
}

}  // namespace
