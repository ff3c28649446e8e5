#pragma once
// What every service route does first: count the request, add the configured
// latency, and play an injected fault instead of the real answer.
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "sim/server/sim_context.hpp"

namespace sim {

// False when a fault has answered the request (or is dropping its connection).
bool pass_gate(SimContext& c, Service service, std::string_view group, const httplib::Request& req,
               httplib::Response& res);

// Sends the status line and headers, part of the body, then closes the connection.
void drop_mid_answer(httplib::Response& res);

// Answers `body` with its length declared, in pieces. Such an answer is never
// compressed (the server would brotli-compress a large text body at its
// slowest setting, near a second per listing file), and a dropped-connection
// fault can cut it short.
void stream_body(httplib::Response& res, std::shared_ptr<const std::string> body,
                 const std::string& content_type);

}  // namespace sim
