// The update check after login, on the window's side. Every step that waits
// for the network runs on a thread of the core; the window only asks, shows
// and hands over, each time on its own thread through window_thread().
#include <QCoreApplication>
#include <QPointer>
#include <memory>
#include <system_error>

#include "base/locations.hpp"
#include "gui/app_window.hpp"
#include "gui/signal_tab.hpp"
#include "gui/update_flow.hpp"
#include "gui/update_progress.hpp"
#include "update/update_check.hpp"
#include "update/update_download.hpp"

namespace gui {
namespace {

constexpr std::string_view kStartFailedTitle = "업데이트 실패";

// The shared state of one update, from the yes to the hand-over.
struct UpdateRun {
  UpdateSeams seams;
  update::UpdateOffer offer;
  update::UpdatePaths paths;
  QPointer<UpdateProgressWindow> progress;
};

void finish_update(App& app, const std::shared_ptr<UpdateRun>& run,
                   const update::DownloadOutcome& outcome) {
  if (run->progress) {
    run->progress->close();
    run->progress->deleteLater();
  }
  const update::UpdateBox box =
      update::detail::_on_download_done(run->paths, outcome, run->offer.latest_version);
  if (box.error) {
    app.prompter().show_error(box.title, box.text);
    return;
  }
  app.prompter().show_information(box.title, box.text);
  app::Monitor* monitor = app.signal_tab() ? &app.signal_tab()->monitor() : nullptr;
  if (update::hand_over_to_apply_script(run->paths, monitor, run->seams.launch, run->seams.end))
    return;
  // Nothing will apply the release: it goes, and the old program stays as it was.
  update::detail::_cleanup_download_artifacts(run->paths);
  std::error_code ec;
  std::filesystem::remove(run->paths.script, ec);
  app.prompter().show_error(kStartFailedTitle, kUpdateStartFailedText);
}

// `_apply_auto_update`: after the user said yes.
void apply_auto_update(App& app, UpdateSeams seams, update::UpdateOffer offer) {
  if (!seams.packaged()) {
    app.prompter().show_information(update::kDevelopmentBuildTitle, update::kDevelopmentBuildText);
    return;
  }
  auto run = std::make_shared<UpdateRun>();
  run->paths = seams.paths();
  run->seams = std::move(seams);
  run->offer = std::move(offer);
  run->progress = new UpdateProgressWindow(&app, run->offer.latest_version);
  run->progress->show();
  run->progress->repaint();
  update::start_update_download(
      run->paths, run->offer,
      [poster = app.window_thread(), window = &app, run](update::DownloadOutcome outcome) {
        // Dropped with the window, so `window` is alive when it runs.
        poster->post(
            [window, run, outcome = std::move(outcome)] { finish_update(*window, run, outcome); });
      });
}

}  // namespace

void start_update_check(App& app, UpdateSeams seams) {
  if (!seams.end) seams.end = [](int status) { end_process(status); };
  update::start_update_check([poster = app.window_thread(), window = &app,
                              seams = std::move(seams)](update::UpdateOffer offer) {
    poster->post([window, seams, offer = std::move(offer)] {
      if (!window->prompter().ask_yes_no(update::kUpdateQuestionTitle, offer.question)) return;
      apply_auto_update(*window, seams, offer);
    });
  });
}

void start_update_check(App& app) {
  start_update_check(app, UpdateSeams{});
}

void use_packaged_plugins() {
  if (!update::is_packaged_build()) return;
  const auto plugins = update::update_paths().runtime / "plugins";
  QCoreApplication::addLibraryPath(QString::fromStdString(base::path_utf8(plugins)));
}

}  // namespace gui
