/*
 * Counts a request, asks the fault injector what to do with it, and then waits, plays a fault or
 * lets the route go on. pass_gate returns true when the route must write the answer itself; after
 * false the response is already filled in and must be left alone. A stop signal cuts the waits
 * short, so a slow or hanging answer does not hold up shutdown.
 */
#include "sim/server/service_gate.hpp"

#include <algorithm>
#include <memory>

#include "sim/services/api_envelope.hpp"

namespace sim {
namespace {

// Upper bound of one sink write: a body of 600,000 bytes goes out as 262,144, 262,144 and 75,712.
constexpr std::size_t kPiece = 262'144;

void answer_failure(Service service, FailureKind kind, httplib::Response& res) {
  const bool json = service == Service::Api || service == Service::Kakao;
  switch (kind) {
    case FailureKind::ServerError:
      if (service == Service::Api)
        reply_api_error(res, 500, "internal-error", "일시적인 서버 오류입니다.");
      else if (service == Service::Kakao)
        reply_json(res, {{"msg", "internal server error"}, {"code", -1}}, 500);
      else {
        res.status = 503;
        res.set_content("503 Service Unavailable", "text/plain");
      }
      return;
    case FailureKind::TooManyRequests:
      res.set_header("Retry-After", "1");
      if (service == Service::Api)
        reply_api_error(res, 429, "rate-limit-exceeded", "요청 한도를 초과했습니다.");
      else {
        res.status = 429;
        res.set_content("429 Too Many Requests", "text/plain");
      }
      return;
    case FailureKind::MalformedJson:
      res.status = 200;
      if (json)
        res.set_content("{\"result\": {\"items\": [{\"price\": \"7", "application/json");
      else
        res.set_content("<!DOCTYPE html><html><body>잠시 후 다시 시도해 주세요</body></html>",
                        "text/html; charset=utf-8");
      return;
    case FailureKind::DroppedConnection:
      drop_mid_answer(res);
      return;
  }
}

}  // namespace

void drop_mid_answer(httplib::Response& res) {
  res.status = 200;
  // The provider is called repeatedly, so the flag lives on the heap, shared by the copies of the
  // callback. 4096 bytes are declared and 12 sent, which leaves the client with an incomplete
  // body.
  auto sent = std::make_shared<bool>(false);
  res.set_content_provider(4096, "application/octet-stream",
                           [sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                             if (*sent)
                               return false;  // aborts the answer and closes the connection
                             *sent = true;
                             sink.write("{\"result\": [", 12);
                             return true;
                           });
}

void stream_body(httplib::Response& res, std::shared_ptr<const std::string> body,
                 const std::string& content_type) {
  // Read before the lambda's capture moves the pointer away.
  const std::size_t size = body->size();
  res.set_content_provider(
      size, content_type,
      [body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, std::min(length, kPiece));
        return true;
      });
}

bool pass_gate(SimContext& c, Service service, std::string_view group, const httplib::Request& req,
               httplib::Response& res) {
  c.stats.count_request(group, req.remote_addr, req.remote_port);
  const FaultDecision d = c.faults.decide(service);
  // A true result means the stop came during the wait; otherwise the latency has passed and the
  // later checks still apply.
  if (d.latency.count() > 0 && c.stopping.wait_for(d.latency)) {
    drop_mid_answer(res);
    return false;
  }
  if (d.hang) {
    c.stats.count_fault("timeout");
    // The result does not matter: a hang ends in a dropped connection either way.
    c.stopping.wait_for(d.hang_for);
    drop_mid_answer(res);
    return false;
  }
  if (d.failure) {
    c.stats.count_fault(failure_name(*d.failure));
    answer_failure(service, *d.failure, res);
    return false;
  }
  return true;
}

}  // namespace sim
