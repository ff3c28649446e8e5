/*
 * Builds the answers of the simulator's HTTP routes. Success and failure bodies are both wrapped
 * here and end in reply_json, which sets the status and writes the compact JSON.
 */
#include "sim/services/api_envelope.hpp"

#include "base/random.hpp"

namespace sim {

std::string request_id() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const std::string bytes = base::secure_random_bytes(26);
  std::string id;
  // The alphabet has 32 symbols and 256 is a multiple of 32, so the remainder favours none: byte
  // 42 gives index 10, 'A'.
  for (unsigned char b : bytes) id.push_back(kAlphabet[b % 32]);
  return id;
}

void reply_json(httplib::Response& res, const base::Json& body, int status) {
  res.status = status;
  res.set_content(base::dump_json(body, -1), "application/json; charset=utf-8");
}

void reply_result(httplib::Response& res, base::Json payload) {
  base::Json body = base::Json::object();
  body["result"] = std::move(payload);
  reply_json(res, body);
}

void reply_api_error(httplib::Response& res, int status, const std::string& code,
                     const std::string& message, base::Json data) {
  base::Json error = base::Json::object();
  error["requestId"] = request_id();
  error["code"] = code;
  error["message"] = message;
  error["data"] = std::move(data);
  reply_json(res, {{"error", std::move(error)}}, status);
}

}  // namespace sim
