/*
 * Runs an HTTP server on the loopback interface that plays every service the program talks to,
 * with all handlers sharing one SimContext. The constructor configures the server, registers the
 * routes, binds the port and only then starts the thread that listens. It returns once the server
 * runs, so base_url() and endpoints() can be used at once. stop() undoes this and is also called
 * by the destructor.
 */
#include "sim/simulator.hpp"

#include <stdexcept>

#include "sim/routes.hpp"
#include "sim/socket_sweep.hpp"

namespace sim {
namespace {

constexpr std::size_t kWorkerThreads = 64;
constexpr std::size_t kMaxRequestBody = 1u << 20;

}  // namespace

Simulator::Simulator(SimConfig config) : context_(std::make_unique<SimContext>(std::move(config))) {
  // One connection serves a whole monitoring cycle and more.
  server_.set_tcp_nodelay(true);  // no 40 ms Nagle stall between an answer's header and body
  server_.set_keep_alive_max_count(1'000'000);
  server_.set_keep_alive_timeout(60);
  server_.set_read_timeout(30);
  server_.set_payload_max_length(kMaxRequestBody);
  server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("{\"error\": \"simulator fault\"}", "application/json");
      });
  // Without a request_log callback no logger is installed; with one, each answer gives a line such
  // as "GET /versions.json 200".
  if (auto log = context_->config.request_log)
    server_.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      log(req.method + " " + req.path + " " + std::to_string(res.status));
    });
  add_market_api_routes(server_, *context_);
  add_listing_routes(server_, *context_);
  add_kakao_routes(server_, *context_);
  add_maker_routes(server_, *context_);
  add_control_routes(server_, *context_);

  const int wanted = context_->config.port;
  // Binding happens here rather than in the thread, so a taken port throws to the caller and port_
  // is final before anyone reads it.
  if (wanted > 0) {
    if (!server_.bind_to_port("127.0.0.1", wanted))
      throw std::runtime_error("moru-sim: cannot listen on 127.0.0.1:" + std::to_string(wanted));
    port_ = wanted;
  } else {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("moru-sim: cannot bind a loopback port");
  }
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    served_all_ = true;
  });
  // served_all_ ends the wait too when listening returns at once; is_running() alone would then
  // keep this loop going forever.
  while (!server_.is_running() && !served_all_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Simulator::~Simulator() {
  stop();
}

void Simulator::stop() {
  context_->stopping.set();
  server_.stop();
  // Idle keep-alive connections would hold the server's workers for their
  // whole time-out; end them until the server has let go of every worker.
  while (thread_.joinable() && !served_all_) {
    // Repeated every 20 ms because a connection may be accepted after one sweep has passed its
    // descriptor.
    shut_down_served_connections(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (thread_.joinable()) thread_.join();
}

std::string Simulator::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

base::Endpoints Simulator::endpoints() const {
  const std::string url = base_url();
  return {url, url, url, url, url, url, url + "/kakao-channel"};
}

void Simulator::set_market_time(base::WallTime kst) {
  const auto minute = minute_of_wall(kst);
  if (!minute)
    throw std::invalid_argument("the market time must be a weekday between 09:00 and 15:29");
  // The clock counts in fractional minutes: 30 seconds past the start of a minute add 0.5 to its
  // index.
  const double seconds = std::chrono::duration<double>(kst - wall_of_minute(*minute)).count();
  context_->clock.set_minute(static_cast<double>(*minute) + seconds / 60.0);
}

}  // namespace sim
