/*
 * Runs a real HTTP server on its own thread so that a test can script answers and then look at
 * what was asked. Registered handlers answer on the server's worker threads, and a hook that runs
 * after routing copies each request into a log. The hook and the query methods share that log
 * under one mutex, and the queries hand out copies. Construction returns once the server is
 * running, so its base URL works at once; stopping first closes idle client connections, then ends
 * the server and joins the thread.
 */
#include "support/fake_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace test_support {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The first match wins when a name is repeated. An absent name and an empty value both give an
// empty string.
std::string find_value(const base::Params& params, std::string_view name) {
  for (const auto& [n, v] : params)
    if (n == name) return v;
  return {};
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  // Stored header names are already lower-cased, so only the name asked for needs folding; query
  // and form names are compared exactly.
  return find_value(headers, lower(std::string(name)));
}
std::string RecordedRequest::query_value(std::string_view name) const {
  return find_value(query, name);
}
std::string RecordedRequest::form_value(std::string_view name) const {
  return find_value(form, name);
}

base::Params parse_params(std::string_view text) {
  base::Params out;
  // "a&b=1=2&" gives ("a", "") and ("b", "1=2"): only the first '=' splits, and a trailing '&'
  // adds no pair. "a&&b" does yield an empty pair in the middle.
  while (!text.empty()) {
    const auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    const auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // Decoding comes after splitting, so an encoded %26 or %3D stays inside its value. The flag
    // turns '+' into a space.
    out.emplace_back(httplib::detail::decode_url(name, true),
                     httplib::detail::decode_url(value, true));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

FakeServer::FakeServer() {
  server_.set_tcp_nodelay(true);  // no 40 ms Nagle stall between header and body writes
  // A low limit would make the server drop a reused connection, and connections_opened() would
  // then count the client's reconnects.
  server_.set_keep_alive_max_count(1'000'000);
  server_.set_keep_alive_timeout(60);
  // Recorded after routing, when the body has been read.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    // Parsed from the raw target because httplib's own params are sorted by name and lose the
    // order sent.
    const auto q = req.target.find('?');
    if (q != std::string::npos) r.query = parse_params(std::string_view(req.target).substr(q + 1));
    for (const auto& [n, v] : req.headers) r.headers.emplace_back(lower(n), v);
    r.body = req.body;
    // A prefix test, so a "; charset=utf-8" suffix still counts as a form.
    if (lower(req.get_header_value("Content-Type"))
            .starts_with("application/x-www-form-urlencoded"))
      r.form = parse_params(req.body);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
    client_ports_.insert(req.remote_port);
  });
  // Binding here, before the thread starts, makes the port known to the constructor; listening
  // blocks, hence the thread.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  stop();
}

void FakeServer::stop() {
  // The server keeps an idle connection open until its keep-alive time-out;
  // closing the client side of the idle ones, whichever thread used them
  // (a monitor's worker, say), lets it stop at once.
  base::HttpClient::close_idle_connections();
  server_.stop();
  // The joinable test lets the destructor call stop() again after a test already has.
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, std::move(handler));
}
void FakeServer::post(const std::string& pattern, Handler handler) {
  server_.Post(pattern, std::move(handler));
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeServer::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Leaves client_ports_ alone, so connections_opened() keeps counting across a clear.
void FakeServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::size_t FakeServer::connections_opened() const {
  std::lock_guard lock(mutex_);
  return client_ports_.size();
}

void reply_json(httplib::Response& res, const base::Json& body, int status) {
  res.status = status;
  res.set_content(base::dump_json(body, -1), "application/json");
}

}  // namespace test_support
