// The update after login, window side, against the simulator's maker routes
// with a newer signed release: the question, a development build's notice, a
// failed download's box (also after the progress window was closed by hand),
// the hand-over that stops monitoring and ends with 0 through the seams, and
// the question dropped when the window is gone before it arrives.
#include <QLabel>
#include <QTest>
#include <functional>
#include <stdexcept>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/locations.hpp"
#include "gui/signal_tab.hpp"
#include "gui/update_flow.hpp"
#include "gui/update_progress.hpp"
#include "market/credentials.hpp"
#include "sim/server/simulator.hpp"
#include "sim/services/release_files.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

constexpr const char* kNewer = "1.4.0";

sim::SimConfig newer_release() {
  sim::SimConfig config;
  config.release.version = kNewer;
  config.release.changes.insert(config.release.changes.begin(), {kNewer, "새 기능"});
  return config;
}

bool wait_for(const std::function<bool()>& done, int limit_ms = 30'000) {
  for (int waited = 0; waited < limit_ms; waited += 10) {
    if (done()) return true;
    QTest::qWait(10);
  }
  return done();
}

class UpdateOfferConcurrency : public WindowTest {
 protected:
  UpdateOfferConcurrency() : saved_(base::endpoints()) {
    base::set_endpoints(simulator_.endpoints());
    simulator_.prepare_release();  // else the 5-second check may end quietly under a sanitizer
    // The installed program is named as the release's executable (moru.exe on Windows).
    paths_ = update::update_paths_for(dir_.path() / "program" /
                                      base::utf8_path(newer_release().release.executable_name));
    std::filesystem::create_directories(paths_.program_dir);
    seams_.packaged = [] { return false; };
    seams_.paths = [this] { return paths_; };
    seams_.launch = [this](const update::LaunchRequest& request) {
      events_.push_back("launch");
      launched_ = request;
    };
    seams_.end = [this](int status) {
      const bool monitoring = window_ && window_->signal_tab()->is_running();
      events_.push_back("end " + std::to_string(status) + (monitoring ? " monitoring" : ""));
    };
  }
  ~UpdateOfferConcurrency() override {
    window_.reset();
    base::set_endpoints(saved_);
  }

  // Logged in with the real check and this fixture's seams.
  gui::App& window_with_check() {
    gui::AppOptions o = options();
    o.update_check = [this](gui::App& app) { gui::start_update_check(app, seams_); };
    window_ = std::make_unique<gui::App>(std::move(o));
    window_->show();
    window_->on_login_success();
    return *window_;
  }

  bool asked() {
    return wait_for([this] { return !prompter_->calls_of("yes_no").empty(); });
  }
  gui::UpdateProgressWindow* progress() const {
    return window_->findChild<gui::UpdateProgressWindow*>();
  }
  std::size_t maker_requests() const { return simulator_.stats().requests_of("MAKER"); }
  bool working_files_left() const {
    return std::filesystem::exists(paths_.archive) || std::filesystem::exists(paths_.extracted) ||
           std::filesystem::exists(paths_.script);
  }

  sim::Simulator simulator_{newer_release()};
  base::Endpoints saved_;
  update::UpdatePaths paths_;
  gui::UpdateSeams seams_;
  std::vector<std::string> events_;
  std::optional<update::LaunchRequest> launched_;
};

TEST_F(UpdateOfferConcurrency, NewerReleaseAsksAndNoDoesNothing) {
  window_with_check();
  ASSERT_TRUE(asked());
  const auto question = prompter_->calls_of("yes_no").front();
  EXPECT_EQ(question.title, "업데이트 안내");
  EXPECT_EQ(question.text,
            "새 버전(1.4.0)이 있습니다. (현재 버전: 1.3.10)\n\n[바뀐 내용]\n• v1.4.0: 새 기능\n\n"
            "지금 자동으로 업데이트하시겠습니까?\n(설정·포지션 기록 등 기존 데이터는 그대로 "
            "유지됩니다)");
  QTest::qWait(300);
  EXPECT_EQ(prompter_->calls().size(), 1u);
  EXPECT_EQ(progress(), nullptr);
  EXPECT_EQ(maker_requests(), 1u);  // the manifest only
  EXPECT_FALSE(working_files_left());
}

TEST_F(UpdateOfferConcurrency, YesInADevelopmentBuildShowsTheNoticeAndDownloadsNothing) {
  prompter_->yes_no_answers = {true};
  window_with_check();
  ASSERT_TRUE(wait_for([this] { return prompter_->calls().size() >= 2; }));
  const auto& notice = prompter_->calls()[1];
  EXPECT_EQ(notice.kind, "information");
  EXPECT_EQ(notice.title, "안내");
  EXPECT_EQ(notice.text,
            "개발 버전(소스 실행)에서는 자동 업데이트를 지원하지 않습니다.\n소스 파일을 직접 "
            "갱신해주세요.");
  QTest::qWait(300);
  EXPECT_EQ(prompter_->calls().size(), 2u);
  EXPECT_EQ(progress(), nullptr);
  EXPECT_EQ(maker_requests(), 1u);
  EXPECT_FALSE(working_files_left());
}

TEST_F(UpdateOfferConcurrency, ReadyReleaseHandsOverAfterTheBoxWithMonitoringStopped) {
  market::setup_credentials(simulator_.client_id(), simulator_.client_secret());
  seams_.packaged = [] { return true; };
  prompter_->yes_no_answers = {true};
  bool progress_open_at_box = true;
  prompter_->while_open = [&](const app::PromptCall& call) {
    if (call.title != "업데이트 준비 완료") return;
    events_.push_back("box " + call.title);
    progress_open_at_box = progress() && progress()->isVisible();
  };
  gui::App& app = window_with_check();
  app.signal_tab()->start();
  ASSERT_TRUE(app.signal_tab()->is_running());

  ASSERT_TRUE(wait_for([this] { return events_.size() >= 3; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"box 업데이트 준비 완료", "launch", "end 0"}));
  EXPECT_FALSE(progress_open_at_box);
  EXPECT_EQ(prompter_->calls_of("error").size(), 0u);
  const auto boxes = prompter_->calls_of("information");
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front().text,
            "새 버전(1.4.0) 다운로드를 완료했습니다.\n확인을 누르면 프로그램이 종료되고, 잠시 후 "
            "새 버전이 자동으로 다시 실행됩니다.");
  ASSERT_TRUE(launched_);
  const std::vector<std::string> swap_arguments{
      base::path_utf8(paths_.executable), base::path_utf8(paths_.new_executable()),
      base::path_utf8(paths_.runtime), base::path_utf8(paths_.new_runtime()),
      base::path_utf8(paths_.extracted),
      // named after the version the release's runtime gives
      base::path_utf8(paths_.program_dir / "_internal_v1.4.0")};
#ifdef _WIN32
  EXPECT_TRUE(launched_->arguments.empty());
  EXPECT_EQ(launched_->command_line, update::detail::_windows_command_line(paths_, swap_arguments));
#else
  EXPECT_EQ(launched_->program, "/bin/sh");
  std::vector<std::string> script_and_arguments{base::path_utf8(paths_.script)};
  script_and_arguments.insert(script_and_arguments.end(), swap_arguments.begin(),
                              swap_arguments.end());
  EXPECT_EQ(launched_->arguments, script_and_arguments);
#endif
  EXPECT_EQ(launched_->working_dir, paths_.program_dir);
  // What the script will swap in is in place, and the manual was refreshed.
  EXPECT_TRUE(std::filesystem::is_regular_file(paths_.new_executable()));
  EXPECT_TRUE(std::filesystem::is_regular_file(paths_.script));
  EXPECT_FALSE(std::filesystem::exists(paths_.archive));
  EXPECT_GT(std::filesystem::file_size(paths_.manual), 10'240u);
}

TEST_F(UpdateOfferConcurrency, FailedDownloadShowsTheErrorBoxAfterTheProgressWindowWasClosed) {
  // The release is signed by the simulator, the program trusts another key.
  base::Endpoints e = simulator_.endpoints();
  e.maker_public_key = sim::SigningKey().public_key_hex();
  base::set_endpoints(e);
  sim::FaultSettings slow;
  slow.latency_ms = 300;  // long enough to see the progress window
  simulator_.set_faults(slow);
  seams_.packaged = [] { return true; };
  prompter_->yes_no_answers = {true};
  window_with_check();

  ASSERT_TRUE(wait_for([this] { return progress() && progress()->isVisible(); }));
  gui::UpdateProgressWindow* window = progress();
  EXPECT_EQ(window->windowTitle().toStdString(), "업데이트");
  EXPECT_EQ(window->size(), QSize(360, 120));
  EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(window->label()->text().toStdString(),
            "새 버전(1.4.0)을 내려받는 중입니다...\n잠시만 기다려주세요.");
  window->close();  // by hand: the download goes on

  ASSERT_TRUE(wait_for([this] { return !prompter_->calls_of("error").empty(); }));
  const auto box = prompter_->calls_of("error").front();
  EXPECT_EQ(box.title, "업데이트 실패");
  EXPECT_TRUE(box.text.starts_with("새 버전을 내려받지 못했습니다.\n(")) << box.text;
  EXPECT_TRUE(box.text.ends_with(")\n\n홈페이지에서 직접 다운로드해주세요.")) << box.text;
  EXPECT_EQ(prompter_->calls().size(), 2u);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(working_files_left());
}

TEST_F(UpdateOfferConcurrency, ScriptThatCannotStartShowsTheFailureBoxAndLeavesNothing) {
  seams_.packaged = [] { return true; };
  seams_.launch = [](const update::LaunchRequest&) { throw std::runtime_error("no sh"); };
  prompter_->yes_no_answers = {true};
  window_with_check();

  ASSERT_TRUE(wait_for([this] { return !prompter_->calls_of("error").empty(); }));
  const auto calls = prompter_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].title, "업데이트 준비 완료");
  EXPECT_EQ(calls[2].title, "업데이트 실패");
  EXPECT_EQ(calls[2].text, gui::kUpdateStartFailedText);
  EXPECT_TRUE(events_.empty());  // the process was not ended
  EXPECT_FALSE(working_files_left());
}

TEST_F(UpdateOfferConcurrency, QuestionIsDroppedWhenTheWindowIsGoneBeforeItArrives) {
  sim::FaultSettings slow;
  slow.latency_ms = 300;  // the manifest arrives after the window has gone
  simulator_.set_faults(slow);
  window_with_check();
  ASSERT_TRUE(wait_for([this] { return maker_requests() == 1; }));
  window_.reset();
  // A later request waits the same latency, so once it is answered the check's
  // answer went out too: no server thread is left signing at the test's exit.
  base::HttpClient::get(simulator_.base_url() + sim::kManifestPath);
  QTest::qWait(1'000);  // the answer, and any post it makes, come and go meanwhile
  EXPECT_TRUE(prompter_->calls().empty());
}

}  // namespace
}  // namespace gui_test
