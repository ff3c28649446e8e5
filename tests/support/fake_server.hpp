#pragma once
// An in-process HTTP server on a free loopback port, scripted by a test with
// canned answers. It records every request it receives (path, query in order,
// headers, form body) and how many connections were opened.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/http_client.hpp"
#include "base/json.hpp"

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  base::Params query;    // in the order sent, decoded
  base::Params headers;  // names lower-cased
  std::string body;
  base::Params form;  // decoded form fields, when the body is form-encoded
  std::string header(std::string_view name) const;
  std::string query_value(std::string_view name) const;
  std::string form_value(std::string_view name) const;
};

// Splits "a=1&b=x%20y" into decoded pairs, in order.
base::Params parse_params(std::string_view text);

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer();  // listening when constructed
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Stops listening and waits for every handler under way (also done on destruction).
  void stop();

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const { return port_; }

  // Routes: `pattern` is a regular expression over the path.
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  std::size_t request_count() const;
  void clear_requests();
  // Connections opened so far (distinct client ports seen).
  std::size_t connections_opened() const;

  httplib::Server& server() { return server_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::set<int> client_ports_;
};

// Sets a JSON body with the given status.
void reply_json(httplib::Response& res, const base::Json& body, int status = 200);

}  // namespace test_support
