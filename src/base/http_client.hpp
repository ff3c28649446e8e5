#pragma once
// HTTP client over libcurl. Connection handles are pooled and a thread gets
// back the one it used last when that one is free, so a cycle of many
// requests to one host reuses one connection (one TLS handshake).
// Certificates are always verified; plain HTTP is allowed to loopback hosts only.
// A stop signal in force on the calling thread (base::StopScope) ends a request
// under way within base::kStopCheckInterval, with base::StopRequested.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// Ordered name/value pairs: query parameters, form fields, headers.
using Params = std::vector<std::pair<std::string, std::string>>;

// A transport failure: refused address, no connection, time-out, oversized body.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  Params headers;  // as received, names in their original case
  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// localhost, ::1 (bracketed or not) and 127.0.0.0/8 as a dotted quad.
bool is_loopback_host(std::string host);

inline constexpr std::chrono::milliseconds kDefaultTimeout{10'000};
inline constexpr std::size_t kMaxResponseBytes = 32u << 20;
inline constexpr std::size_t kDownloadPieceBytes = 262'144;

struct RequestOptions {
  Params headers;
  std::chrono::milliseconds timeout = kDefaultTimeout;  // the whole exchange
  // When set, the answer's first byte must arrive within this long of the start.
  std::optional<std::chrono::milliseconds> first_byte_timeout = std::nullopt;
  std::size_t max_body_bytes = kMaxResponseBytes;
};

class HttpClient {
 public:
  // GET url?query (parameters percent-encoded, in the order given).
  static HttpResponse get(const std::string& url, const Params& query = {},
                          const RequestOptions& options = {});

  // POST with an application/x-www-form-urlencoded body of `form`, in order.
  static HttpResponse post_form(const std::string& url, const Params& form,
                                const RequestOptions& options = {});

  // Streams the body to `target` in pieces of kDownloadPieceBytes. A status of
  // 400 or above, or any failure, removes the partial file and throws HttpError.
  // `progress(done, total)` may return false to cancel. Gives the bytes written.
  using Progress = std::function<bool(std::size_t done, std::optional<std::size_t> total)>;
  static std::size_t download(const std::string& url, const std::filesystem::path& target,
                              const RequestOptions& options = {}, Progress progress = {});

  // "a=1&b=x%20y" for pairs, percent-encoded as RFC 3986 unreserved characters.
  static std::string encode_params(const Params& params);
  static std::string percent_encode(std::string_view text);

  // Closes the kept-alive connection the calling thread used last, unless
  // another request has it (the thread's next request opens a new one).
  static void close_thread_connection();
  // Closes every kept-alive connection that no request is using, those of
  // threads that have ended among them (a server that is stopping then need
  // not wait for them to time out).
  static void close_idle_connections();

  // Throws HttpError unless the address is https, or http to a loopback host.
  static void check_address(const std::string& url);

  // Idle connections kept open beyond those of the reserves below; the oldest
  // idle ones beyond the sum are closed as requests end.
  static constexpr std::size_t kKeptIdle = 4;
};

// While one lives, `count` more idle connections are kept open: a set of
// threads that take turns at requests (a pool of workers) then keeps one
// connection each from one round of requests to the next, instead of
// closing and opening the surplus every round.
class ConnectionReserve {
 public:
  explicit ConnectionReserve(std::size_t count);
  ~ConnectionReserve();
  ConnectionReserve(const ConnectionReserve&) = delete;
  ConnectionReserve& operator=(const ConnectionReserve&) = delete;

 private:
  std::size_t count_;
};

}  // namespace base
