#include "base/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/stop_event.hpp"

namespace base {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handle and multi handle pairs, lent out one per request from a pool
// that lives as long as the process. The transfer runs on the multi handle,
// which keeps the connection open between requests (its connection cache),
// and lets the wait for data be cut into short slices so that a stop request
// is seen at once. A thread gets back the pair it used last whenever that one
// is free, so a thread's run of requests to one host keeps one connection.
//
// No handle belongs to a thread's storage: a thread that ends (detached or
// not) leaves its pair in the pool for the next request, and nothing is
// cleaned up from a thread_local destructor, which on some runtimes runs on
// storage a detached thread has already given back.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool lent = false;
};

class HandlePool {
 public:
  // The preferred pair when it is free, else the one freed last, else a new one.
  Handles* borrow(Handles* preferred) {
    {
      std::lock_guard lock(mutex_);
      Handles* pick = nullptr;
      if (std::find(pool_.begin(), pool_.end(), preferred) != pool_.end() && !preferred->lent)
        pick = preferred;
      for (auto it = pool_.rbegin(); !pick && it != pool_.rend(); ++it)
        if (!(*it)->lent) pick = *it;
      if (pick) {
        pick->lent = true;
        return pick;
      }
    }
    auto fresh = std::make_unique<Handles>();
    fresh->easy = curl_easy_init();
    fresh->multi = curl_multi_init();
    if (!fresh->easy || !fresh->multi) {
      close(*fresh);
      throw HttpError("HTTP 클라이언트를 준비할 수 없습니다");
    }
    fresh->lent = true;
    std::lock_guard lock(mutex_);
    pool_.push_back(fresh.release());
    return pool_.back();
  }

  // The pair freed last goes to the end; beyond the kept number of free pairs
  // the oldest are closed, so the pool stays the size of the requests in flight.
  void give_back(Handles* h) {
    std::vector<Handles*> surplus;
    {
      std::lock_guard lock(mutex_);
      h->lent = false;
      pool_.erase(std::find(pool_.begin(), pool_.end(), h));
      pool_.push_back(h);
      surplus = take_surplus();
    }
    for (Handles* p : surplus) destroy(p);
  }

  // Keeps `count` more free pairs (a negative count gives them up).
  void reserve(std::ptrdiff_t count) {
    std::vector<Handles*> surplus;
    {
      std::lock_guard lock(mutex_);
      kept_idle_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kept_idle_) + count);
      surplus = take_surplus();
    }
    for (Handles* p : surplus) destroy(p);
  }

  // Closes every free pair.
  void discard_idle() {
    std::vector<Handles*> idle;
    {
      std::lock_guard lock(mutex_);
      const auto free_end =
          std::stable_partition(pool_.begin(), pool_.end(), [](Handles* p) { return !p->lent; });
      idle.assign(pool_.begin(), free_end);
      pool_.erase(pool_.begin(), free_end);
    }
    for (Handles* p : idle) destroy(p);
  }

  // Closes `h` if it is in the pool and free (a pair in use is left alone).
  void discard(Handles* h) {
    {
      std::lock_guard lock(mutex_);
      auto it = std::find(pool_.begin(), pool_.end(), h);
      if (it == pool_.end() || (*it)->lent) return;
      pool_.erase(it);
    }
    destroy(h);
  }

 private:
  // The oldest free pairs beyond kept_idle_, out of the pool. Under the lock.
  std::vector<Handles*> take_surplus() {
    std::vector<Handles*> surplus;
    auto idle = static_cast<std::size_t>(
        std::count_if(pool_.begin(), pool_.end(), [](Handles* p) { return !p->lent; }));
    for (auto it = pool_.begin(); idle > kept_idle_ && it != pool_.end();) {
      if ((*it)->lent) {
        ++it;
        continue;
      }
      surplus.push_back(*it);
      it = pool_.erase(it);
      --idle;
    }
    return surplus;
  }
  static void close(Handles& h) {
    if (h.multi) curl_multi_cleanup(h.multi);
    if (h.easy) curl_easy_cleanup(h.easy);
    h.multi = nullptr;
    h.easy = nullptr;
  }
  static void destroy(Handles* h) {
    close(*h);
    delete h;
  }
  std::mutex mutex_;
  std::vector<Handles*> pool_;
  std::size_t kept_idle_ = HttpClient::kKeptIdle;
};

HandlePool& handle_pool() {
  // Never destroyed: a request still running on a detached thread while the
  // process exits must find the pool in place.
  static HandlePool* pool = new HandlePool;
  return *pool;
}

// Which pair the calling thread used last. A plain pointer: nothing to run
// when the thread ends.
thread_local Handles* last_used = nullptr;

// One request's pair, given back to the pool when the request ends.
class Lease {
 public:
  Lease() {
    global_init();
    h_ = handle_pool().borrow(last_used);
    last_used = h_;
    curl_easy_reset(h_->easy);
  }
  ~Lease() { handle_pool().give_back(h_); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* easy() const { return h_->easy; }
  CURLM* multi() const { return h_->multi; }

 private:
  Handles* h_;
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The address without its query, for error texts (a query may carry values
// that do not belong in a message).
std::string shown_address(const std::string& url) {
  return url.substr(0, url.find('?'));
}

struct Exchange {
  HttpResponse response;
  std::size_t max_body = kMaxResponseBytes;
  bool too_large = false;
  // Download mode: bytes go to `file` in fixed pieces instead of `response.body`.
  std::ofstream* file = nullptr;
  std::string piece;
  std::size_t written = 0;
  bool write_failed = false;
  HttpClient::Progress progress;
  bool cancelled = false;
  bool any_byte = false;  // a header or body byte has arrived

  bool flush_piece() {
    if (piece.empty()) return true;
    file->write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!*file) {
      write_failed = true;
      return false;
    }
    written += piece.size();
    piece.clear();
    return true;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->any_byte = true;
  if (ex->file) {
    // Only a successful answer goes to the file; an error page is kept as the body.
    if (ex->response.status >= 400) {
      if (ex->response.body.size() + n <= 65536) ex->response.body.append(data, n);
      return n;
    }
    std::size_t offset = 0;
    while (offset < n) {
      const std::size_t take = std::min(n - offset, kDownloadPieceBytes - ex->piece.size());
      ex->piece.append(data + offset, take);
      offset += take;
      if (ex->piece.size() == kDownloadPieceBytes && !ex->flush_piece()) return 0;
    }
    return n;
  }
  if (ex->response.body.size() + n > ex->max_body) {
    ex->too_large = true;
    return 0;
  }
  ex->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->any_byte = true;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    ex->response.headers.clear();  // a new status line (after 100 Continue or a redirect)
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) ex->response.status = std::atol(line.data() + sp + 1);
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->progress || ex->response.status >= 400) return 0;
  std::optional<std::size_t> t;
  if (total > 0) t = static_cast<std::size_t>(total);
  if (!ex->progress(static_cast<std::size_t>(done), t)) {
    ex->cancelled = true;
    return 1;
  }
  return 0;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

void prepare(CURL* h, const std::string& url, const RequestOptions& options, Exchange& ex,
             HeaderList& headers) {
  HttpClient::check_address(url);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // gzip and deflate only: brotli at a server's default quality can cost a second per file.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  const long timeout_ms = static_cast<long>(std::max<long long>(1, options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, 10'000L));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "moru-scalper/0.1");
  for (const auto& [name, value] : options.headers) headers.add(name + ": " + value);
  headers.add("Expect:");  // no 100-continue round trip for small form posts
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  ex.max_body = options.max_body_bytes;
}

enum class Outcome { Done, Stopped, NoFirstByte };

// Runs the prepared transfer of `h` on the thread's multi handle. Gives up
// when the thread's stop signal is set, or when `first_byte` passes without a
// byte of the answer; libcurl's own limits (connect, whole transfer) end it
// with their code in `rc`.
Outcome run_transfer(const Lease& lease, const Exchange& ex,
                     std::optional<std::chrono::milliseconds> first_byte, CURLcode& rc) {
  CURL* h = lease.easy();
  CURLM* multi = lease.multi();
  if (curl_multi_add_handle(multi, h) != CURLM_OK)
    throw HttpError("HTTP 클라이언트를 준비할 수 없습니다");
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = Outcome::Done;
  rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) break;
    if (stop_requested()) {
      outcome = Outcome::Stopped;
      break;
    }
    if (first_byte && !ex.any_byte && std::chrono::steady_clock::now() - started >= *first_byte) {
      outcome = Outcome::NoFirstByte;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(kStopCheckInterval.count()), nullptr);
  }
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
  curl_multi_remove_handle(multi, h);
  return outcome;
}

// StopRequested or the time-out of an answer that never began.
void throw_unfinished(Outcome outcome, std::chrono::milliseconds first_byte,
                      const std::string& url) {
  if (outcome == Outcome::Stopped) throw StopRequested();
  throw HttpError(fmt::format("응답 시간 초과 ({} ms 동안 응답 없음): {}", first_byte.count(),
                              shown_address(url)));
}

HttpResponse perform(const Lease& lease, const std::string& url, Exchange& ex,
                     const RequestOptions& options) {
  CURL* h = lease.easy();
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = CURLE_OK;
  const Outcome outcome = run_transfer(lease, ex, options.first_byte_timeout, rc);
  if (outcome != Outcome::Done)
    throw_unfinished(outcome, options.first_byte_timeout.value_or(options.timeout), url);
  if (ex.too_large)
    throw HttpError(
        fmt::format("응답이 너무 큽니다 ({} 바이트 초과): {}", ex.max_body, shown_address(url)));
  if (rc != CURLE_OK) {
    const char* detail = error[0] ? error : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw HttpError(fmt::format("응답 시간 초과 ({}): {}", detail, shown_address(url)));
    throw HttpError(fmt::format("HTTP 요청 실패 ({}): {}", detail, shown_address(url)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = status;
  return std::move(ex.response);
}

}  // namespace

bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4)
    return a == 127 && b < 256 && c < 256 && d < 256;
  return false;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

ConnectionReserve::ConnectionReserve(std::size_t count) : count_(count) {
  handle_pool().reserve(static_cast<std::ptrdiff_t>(count_));
}

ConnectionReserve::~ConnectionReserve() {
  handle_pool().reserve(-static_cast<std::ptrdiff_t>(count_));
}

void HttpClient::close_idle_connections() {
  handle_pool().discard_idle();
}

void HttpClient::close_thread_connection() {
  if (last_used) handle_pool().discard(last_used);
  last_used = nullptr;
}

std::string HttpClient::percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string HttpClient::encode_params(const Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(name);
    out.push_back('=');
    out += percent_encode(value);
  }
  return out;
}

void HttpClient::check_address(const std::string& url) {
  global_init();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw HttpError(fmt::format("잘못된 주소입니다: {}", shown_address(url)));
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme ? scheme : "";
  const std::string hst = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return;
  if (s == "http" && is_loopback_host(hst)) return;
  if (s == "http")
    throw HttpError(fmt::format("암호화되지 않은 HTTP 주소는 허용되지 않습니다 (https 필요): {}",
                                shown_address(url)));
  throw HttpError(fmt::format("지원하지 않는 주소입니다: {}", shown_address(url)));
}

HttpResponse HttpClient::get(const std::string& url, const Params& query,
                             const RequestOptions& options) {
  std::string full = url;
  if (!query.empty())
    full += (url.find('?') == std::string::npos ? "?" : "&") + encode_params(query);
  const Lease lease;
  CURL* h = lease.easy();
  Exchange ex;
  HeaderList headers;
  prepare(h, full, options, ex, headers);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  return perform(lease, full, ex, options);
}

HttpResponse HttpClient::post_form(const std::string& url, const Params& form,
                                   const RequestOptions& options) {
  const Lease lease;
  CURL* h = lease.easy();
  Exchange ex;
  HeaderList headers;
  RequestOptions with_type = options;
  with_type.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  prepare(h, url, with_type, ex, headers);
  const std::string body = encode_params(form);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  return perform(lease, url, ex, options);
}

std::size_t HttpClient::download(const std::string& url, const std::filesystem::path& target,
                                 const RequestOptions& options, Progress progress) {
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  if (!file) throw HttpError(fmt::format("파일을 만들 수 없습니다: {}", target.string()));
  auto discard = [&] {
    file.close();
    std::error_code ec;
    std::filesystem::remove(target, ec);
  };
  const Lease lease;
  CURL* h = lease.easy();
  Exchange ex;
  ex.file = &file;
  ex.progress = std::move(progress);
  HeaderList headers;
  try {
    prepare(h, url, options, ex, headers);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);  // the archive as stored
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadPieceBytes));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = CURLE_OK;
    const Outcome outcome = run_transfer(lease, ex, options.first_byte_timeout, rc);
    if (outcome != Outcome::Done)
      throw_unfinished(outcome, options.first_byte_timeout.value_or(options.timeout), url);
    if (ex.cancelled) throw HttpError("다운로드가 취소되었습니다");
    if (ex.write_failed) throw HttpError(fmt::format("파일 쓰기 실패: {}", target.string()));
    if (rc != CURLE_OK) {
      const char* detail = error[0] ? error : curl_easy_strerror(rc);
      throw HttpError(fmt::format("다운로드 실패 ({}): {}", detail, shown_address(url)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400)
      throw HttpError(fmt::format("다운로드 실패 (HTTP {}): {}", status, shown_address(url)));
    if (!ex.flush_piece()) throw HttpError(fmt::format("파일 쓰기 실패: {}", target.string()));
    file.close();
    if (!file) throw HttpError(fmt::format("파일 쓰기 실패: {}", target.string()));
    return ex.written;
  } catch (...) {
    discard();
    throw;
  }
}

}  // namespace base
