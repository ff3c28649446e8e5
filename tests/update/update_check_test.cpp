// The update check against an in-process maker server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/deep_json.hpp"
#include "update_fixture.hpp"

namespace {

using update::detail::_check_for_update;

// One canned reply for the manifest request: the handler sends whatever status and body are stored
// at the moment the request arrives.
struct Served {
  int status;
  std::string body;
};

// The request handler runs on the server's thread while the test thread changes the reply, so both
// sides take mutex_ before touching served_. Because the reply is looked up per request, one test
// can call serve() several times and check a different manifest each time.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() {
    server_.get("/versions\\.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = served_.status;
      res.set_content(served_.body, "application/json");
    });
  }
  void serve(int status, std::string body) {
    std::lock_guard lock(mutex_);
    served_ = {status, std::move(body)};
  }

  test_support::FakeServer server_;
  // Members are initialised in the order they are declared, and this one reads server_.base_url(),
  // so it has to stay below server_.
  test_support::ScopedEndpoints endpoints_{
      [this](base::Endpoints& e) { e.maker_server = server_.base_url(); }};
  std::mutex mutex_;
  Served served_{200, "{}"};
};

TEST_F(UpdateCheck, ANewerVersionAsksAndAnEqualOrOlderOneDoesNot) {
  // The higher 9.9 under "swing" is there to be ignored: the offer must come from "scalping"
  // alone.
  serve(200, R"({"scalping": {"version": "1.4", "changes": [{"v": "1.4", "t": "새 기능"}],
                 "sha256": "ab", "signature": "cd"}, "swing": {"version": "9.9"}})");
  const auto offer = _check_for_update("1.3.10");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->latest_version, "1.4");
  EXPECT_EQ(offer->question,
            "새 버전(1.4)이 있습니다. (현재 버전: 1.3.10)\n\n[바뀐 내용]\n• v1.4: 새 기능\n\n"
            "지금 자동으로 업데이트하시겠습니까?\n(설정·포지션 기록 등 기존 데이터는 그대로 "
            "유지됩니다)");
  EXPECT_EQ(offer->sha256, "ab");
  EXPECT_EQ(offer->signature, "cd");

  // Versions compare part by part as numbers. As plain text "1.3.9" would sort after "1.3.10" and
  // be offered; as numbers 9 is less than 10, so it is not. A version that is no number at all
  // gives no offer either.
  for (const char* version : {"1.3.10", "1.3.9", "최신"}) {
    serve(200, std::string(R"({"scalping": {"version": ")") + version + "\"}}");
    EXPECT_FALSE(_check_for_update("1.3.10")) << version;
  }
}

TEST_F(UpdateCheck, ADeeplyNestedManifestOffersNothing) {
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    serve(200, R"({"scalping": {"version": "9.9", )" + test_support::nested_member("x", depth, 2) +
                   "}}");
    // 9.9 is newer than 1.3.10, so the nesting depth alone decides: a depth equal to kMaxJsonDepth
    // still gives an offer, one more does not.
    EXPECT_EQ(_check_for_update("1.3.10").has_value(), depth <= base::kMaxJsonDepth);
  }
}

TEST_F(UpdateCheck, TheManifestIsReadWhateverTheStatusAndBadOnesAreSilent) {
  serve(503, R"({"scalping": {"version": "2.0"}})");
  const auto offer = _check_for_update("1.3.10");
  ASSERT_TRUE(offer);
  EXPECT_FALSE(offer->sha256);  // the download will refuse it
  // No change list and no notice: the middle part is empty.
  EXPECT_NE(offer->question.find("1.3.10)\n\n\n\n지금"), std::string::npos);
  // In turn: no JSON, an array at the top, no "scalping" entry, a version that is a number instead
  // of a string, and an entry that is a string instead of an object.
  for (const char* body : {"not json", "[1, 2]", R"({"swing": {"version": "9"}})",
                           R"({"scalping": {"version": 2}})", R"({"scalping": "1.4"})"}) {
    serve(200, body);
    EXPECT_FALSE(_check_for_update("1.3.10")) << body;
  }
  endpoints_.change(
      [](base::Endpoints& e) { e.maker_server = "http://127.0.0.1:1"; });  // nothing listens
  EXPECT_FALSE(_check_for_update("1.3.10"));
}

TEST(UpdateCheckConcurrency, TheBackgroundCheckHandsItsOfferToTheCallback) {
  test_support::FakeServer server;
  server.get("/versions\\.json", [](const httplib::Request&, httplib::Response& res) {
    test_support::reply_json(res, {{"scalping", {{"version", "9.0"}, {"notice", "공지"}}}});
  });
  const test_support::ScopedEndpoints endpoints(
      [&](base::Endpoints& e) { e.maker_server = server.base_url(); });
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<update::UpdateOffer> got;
  // The callback locks the same mutex as the wait below, so the test takes its own lock only after
  // this call returns.
  update::start_update_check([&](update::UpdateOffer offer) {
    std::lock_guard lock(mutex);
    got = std::move(offer);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate is tested before sleeping, so an offer that arrived before the wait began is
  // still seen. The 20 seconds only bound a check that brings no offer.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.has_value(); }));
  EXPECT_EQ(got->latest_version, "9.0");
  EXPECT_NE(got->question.find("\n\n공지\n\n"), std::string::npos);
}

}  // namespace
