#pragma once
// The envelope every market-data request shares: bearer token, pacing by
// rate-limit group, status and body checks, and unwrapping of the answer.
#include <string>

#include "base/http_client.hpp"
#include "base/json.hpp"

namespace market::detail {

// The market-data API origin in force (read at every request).
std::string API_BASE();

// The single header of a market-data request.
base::Params _headers(const std::string& token);

// GET API_BASE + path with `query` in order. Gives the parsed body; throws
// ApiError or HttpError with a text fit to show. An answer of 401 forgets the
// token it was sent with, so the next request obtains a fresh one.
base::Json _get(const std::string& path, const base::Params& query);

// "HTTP 403 edge-blocked: message" from the server's error envelope, or
// "HTTP 403" when the body holds none.
std::string _status_error(const base::HttpResponse& response);

// The payload as one object: the "result" member of an object body (or the
// whole object), a list as {"items": list}, anything else as {"value": it}.
base::Json _unwrap(const base::Json& body);

}  // namespace market::detail
