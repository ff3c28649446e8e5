#pragma once
// The market-data API's answer bodies: {"result": ...} on success and
// {"error": {requestId, code, message, data}} on failure.
#include <string>

#include <httplib.h>

#include "base/json.hpp"

namespace sim {

std::string request_id();  // 26 upper-case letters and digits, fresh for each answer

void reply_json(httplib::Response& res, const base::Json& body, int status = 200);
void reply_result(httplib::Response& res, base::Json payload);
void reply_api_error(httplib::Response& res, int status, const std::string& code,
                     const std::string& message, base::Json data = nullptr);

}  // namespace sim
