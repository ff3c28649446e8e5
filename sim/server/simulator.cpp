/*
 * Sets up the HTTP server, binds its port, starts the stream where it is built in, and runs the
 * listener on its own thread. The server and the context live in a shared Core, which the listener
 * thread and the worker pool also hold, so they can outlast the Simulator. stop() signals the
 * context before it stops the servers, so that waiting handlers wake up.
 */
#include "sim/server/simulator.hpp"

#include <stdexcept>

#include <httplib.h>

#include "base/http_client.hpp"
#include "sim/server/detached_pool.hpp"
#include "sim/server/service_gate.hpp"
#ifdef MORU_SIM_STREAM
#include "sim/server/stream_server.hpp"
#endif
#include "sim/services/routes.hpp"

namespace sim {
namespace {

constexpr std::size_t kWorkerThreads = 64;
// 1 MiB; httplib refuses a larger body before a handler sees it.
constexpr std::size_t kMaxRequestBody = 1u << 20;

}  // namespace

struct Simulator::Core {
  explicit Core(SimConfig config) : context(std::move(config)) {}
  SimContext context;
  httplib::Server server;
};

Simulator::Simulator(SimConfig config)
    : core_(std::make_shared<Core>(std::move(config))), context_(core_->context) {
  httplib::Server& server = core_->server;
  server.set_tcp_nodelay(true);  // no 40 ms Nagle stall between an answer's header and body
  // One connection serves a whole monitoring cycle and more.
  server.set_keep_alive_max_count(1'000'000);
  server.set_keep_alive_timeout(60);
  server.set_read_timeout(30);
  server.set_payload_max_length(kMaxRequestBody);
  // A weak pointer, because the server storing this callback is itself inside the Core: a shared
  // one would form a cycle and the Core would not be freed.
  server.new_task_queue = [weak = std::weak_ptr<Core>(core_)] {
    return new DetachedPool(kWorkerThreads, weak.lock());
  };
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("{\"error\": \"simulator fault\"}", "application/json");
      });
  // Handlers hold the context inside the core, never the Simulator, which may be gone
  // while a worker still serves a connection opened before the stop.
  server.set_pre_routing_handler([&c = context_](const httplib::Request&, httplib::Response& res) {
    if (!c.stopping.is_set()) return httplib::Server::HandlerResponse::Unhandled;
    drop_mid_answer(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  if (auto log = context_.config.request_log)
    server.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      log(req.method + " " + req.path + " " + std::to_string(res.status));
    });
  add_market_api_routes(server, context_);
  add_listing_routes(server, context_);
  add_kakao_routes(server, context_);
  add_maker_routes(server, context_);
  add_control_routes(server, context_);

  // Binding happens on the constructing thread, so a taken port throws from the constructor and
  // port_ is known before the listener starts.
  const int wanted = context_.config.port;
  if (wanted > 0) {
    if (!server.bind_to_port("127.0.0.1", wanted))
      throw std::runtime_error("moru-sim: cannot listen on 127.0.0.1:" + std::to_string(wanted));
    port_ = wanted;
  } else {
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("moru-sim: cannot bind a loopback port");
  }
#ifdef MORU_SIM_STREAM
  stream_ = std::make_unique<StreamServer>(context_, context_.config.stream_port);
#endif
  // Started after the steps that may throw: destroying a joinable std::thread would end the
  // process. Capturing this is sound because stop() joins the thread.
  thread_ = std::thread([core = core_, this] {
    core->server.listen_after_bind();
    listening_done_ = true;
  });
  // The second condition ends the wait if listening fails at once.
  while (!server.is_running() && !listening_done_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Simulator::~Simulator() {
  stop();
}

void Simulator::stop() {
  // Set first: it wakes handlers that sit in a latency or a hang.
  context_.stopping.set();
#ifdef MORU_SIM_STREAM
  if (stream_) stream_->stop();
#endif
  core_->server.stop();
  base::HttpClient::close_idle_connections();
  if (thread_.joinable()) thread_.join();
}

std::string Simulator::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Simulator::stream_url() const {
#ifdef MORU_SIM_STREAM
  return "ws://127.0.0.1:" + std::to_string(stream_->port()) + "/ws/v1";
#else
  return {};
#endif
}

base::Endpoints Simulator::endpoints() const {
  const std::string url = base_url();
  // Values are matched by position, so the order must follow the fields of base::Endpoints.
  return {url,
          url,
          url,
          url,
          url,
          url,
          url + "/kakao-channel",
          context_.release.public_key_hex(),
          stream_url()};
}

void Simulator::set_market_time(base::WallTime kst) {
  const auto minute = minute_of_wall(kst);
  if (!minute)
    throw std::invalid_argument("the market time must be a weekday between 09:00 and 15:29");
  // The seconds within the minute become a fraction: 10:15:30 gives the minute of 10:15 plus 0.5.
  const double seconds = std::chrono::duration<double>(kst - wall_of_minute(*minute)).count();
  context_.clock.set_minute(static_cast<double>(*minute) + seconds / 60.0);
}

}  // namespace sim
