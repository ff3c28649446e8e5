#pragma once
// The HTTP server keeps an idle keep-alive connection open until its
// keep-alive time-out (60 s here) even after it was told to stop, so stopping
// would wait that long for every client that still holds a connection. The
// sweep shuts down the server side of such connections, which ends them at once.
namespace sim {

// Shuts down every connected socket of this process whose local port is `port`
// (the server side of the simulator's connections; a client socket of this
// process has an ephemeral local port). Does nothing where unsupported.
void shut_down_served_connections(int port);

}  // namespace sim
