/*
 * Runs fetches on the worker threads of their group and queues the answers for the thread that
 * waits in next(). RequestBatch::add counts a request and posts a job that keeps the batch alive
 * until it has run. Closing a batch sets closed_, which drops answers, and cut_, which the lane
 * threads watch. The lanes must outlive their batches, which hold only a reference.
 */
#include "app/request_lanes.hpp"

#include <algorithm>

#include "app/day_record.hpp"
#include "base/http_client.hpp"

namespace app {

RequestLanes::~RequestLanes() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  // Jobs still queued are run before the threads end, so a batch left open is worked off in full
  // here.
  posted_.notify_all();
  for (auto& lane : lanes_)
    for (auto& thread : lane.threads) thread.join();
}

void RequestLanes::post(market::detail::RateGroup group, std::function<void()> job) {
  const auto index = static_cast<std::size_t>(group);
  {
    std::lock_guard lock(mutex_);
    Lane& lane = lanes_[index];
    lane.jobs.push_back(std::move(job));
    // Adds one thread per post until the quota is reached, even if another is idle: with a quota
    // of 4, the first four posts start one each.
    if (lane.threads.size() < kThreads[index])
      lane.threads.emplace_back([this, &lane] { serve(lane); });
  }
  // All lanes share this condition variable, so waking just one thread could pick another lane's
  // and leave the job waiting.
  posted_.notify_all();
}

void RequestLanes::serve(Lane& lane) {
  const RecordContextScope context("scan");  // the lanes carry the scan's requests
  std::unique_lock lock(mutex_);
  for (;;) {
    posted_.wait(lock, [&] { return closing_ || !lane.jobs.empty(); });
    if (lane.jobs.empty()) {  // closing, nothing left
      lock.unlock();
      // The lane's connection goes with it, not idle in the pool until the
      // server's keep-alive time-out.
      base::HttpClient::close_thread_connection();
      return;
    }
    auto job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
}

std::shared_ptr<RequestBatch> RequestBatch::create(RequestLanes& lanes) {
  return std::shared_ptr<RequestBatch>(new RequestBatch(lanes));
}

RequestBatch::~RequestBatch() {
  cut_.store(true);
}

void RequestBatch::add(market::detail::RateGroup group, std::size_t key,
                       std::function<market::ApiResult()> fetch) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Counted before the post, so next() cannot find zero while the job is on its way.
    ++outstanding_;
  }
  lanes_.post(group, [batch = shared_from_this(), key, fetch = std::move(fetch)] {
    const auto started = Clock::now();
    Answer answer{key, {}, {}};
    if (!batch->cut_.load()) {
      // A closed batch ends a pacing wait or a transfer of this job at once.
      const base::StopScope scope(batch->cut_);
      answer.result = fetch();
    }
    answer.took = Clock::now() - started;
    {
      std::lock_guard lock(batch->mutex_);
      if (batch->closed_) return;
      batch->answers_.push_back(std::move(answer));
    }
    batch->answered_.notify_all();
  });
}

std::optional<RequestBatch::Answer> RequestBatch::next(Clock::time_point deadline,
                                                       const base::StopEvent& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Looked at before the deadline and the stop, so an answer already in is still handed out.
    if (!answers_.empty()) {
      Answer answer = std::move(answers_.front());
      answers_.pop_front();
      --outstanding_;
      return answer;
    }
    if (closed_ || outstanding_ == 0) return std::nullopt;
    if (stop.is_set() || Clock::now() >= deadline) break;
    answered_.wait_until(lock, std::min(deadline, Clock::now() + base::kStopCheckInterval));
  }
  // close() locks the mutex itself, so it must be free here.
  lock.unlock();
  close();
  return std::nullopt;
}

void RequestBatch::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cut_.store(true);
  // outstanding_ keeps its value, so it still tells how many answers were never collected.
  answers_.clear();
}

std::size_t RequestBatch::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

}  // namespace app
