#pragma once
// The simulator's routes, one registration function per service it plays.
#include <httplib.h>

#include "sim/server/sim_context.hpp"

namespace sim {

void add_market_api_routes(httplib::Server& server, SimContext& c);
void add_listing_routes(httplib::Server& server, SimContext& c);
void add_kakao_routes(httplib::Server& server, SimContext& c);
void add_maker_routes(httplib::Server& server, SimContext& c);
void add_control_routes(httplib::Server& server, SimContext& c);

}  // namespace sim
