#pragma once
// Reading what a request carries: the form fields of a form-encoded body and
// the bearer token of the Authorization header.
#include <optional>
#include <string>

#include <httplib.h>

namespace sim {

// The decoded fields of an application/x-www-form-urlencoded body; the query is not consulted.
httplib::Params form_fields(const httplib::Request& req);
// The first value of `name`, or empty.
std::string first_value(const httplib::Params& params, const std::string& name);
// The token of "Authorization: Bearer <token>" (scheme compared without case); absent otherwise.
std::optional<std::string> bearer_token(const httplib::Request& req);

}  // namespace sim
