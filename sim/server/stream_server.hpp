#pragma once
// The market-data stream of the simulator: WebSocket connections on a loopback
// port of their own, on one thread. A handshake carries a bearer token that
// the token route issued and that is still valid; each connection declares
// the whole set of trade and order-book subscriptions it wants, and from then
// on gets the trades of the simulator's tape as market time reaches them (the
// same trades, prices, volumes and stamps that the trades route shows once
// they have happened) and the order book of the moment while the market moves.
// The peer's limits (subscriptions, declarations a second, connections per
// client, the idle close) come from SimConfig, its faults from FaultSettings
// and SimContext::stream_commands.
#include <memory>

namespace sim {

struct SimContext;

class StreamServer {
 public:
  // Listening on 127.0.0.1:`port` (0: a free port) when constructed; throws
  // std::runtime_error when the port cannot be had.
  StreamServer(SimContext& context, int port);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  int port() const;
  // Drops every connection and stops within a second; idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
