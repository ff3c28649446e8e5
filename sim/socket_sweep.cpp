/*
 * Finds the server side of this process's connections by walking its file descriptors, since no
 * list of the sockets is passed in. A descriptor is shut down when it is a socket, is bound to the
 * given local port and has a peer. On Windows the sweep is an empty function.
 */
#include "sim/socket_sweep.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#endif

namespace sim {

#ifndef _WIN32
namespace {

int local_port_of(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  // Other families, such as Unix sockets, have no port; -1 matches no bound port.
  return -1;
}

bool is_connected(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof(addr);
  return getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
}

}  // namespace

void shut_down_served_connections(int port) {
  rlimit limit{};
  long highest = 4096;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    highest = static_cast<long>(limit.rlim_cur);
  highest = std::min(highest, 65'536L);
  for (int fd = 3; fd < highest; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    // The listening socket shares the port but has no peer, so it is left alone. shutdown() keeps
    // the descriptor open for its owner to close.
    if (local_port_of(fd) == port && is_connected(fd)) shutdown(fd, SHUT_RDWR);
  }
}
#else
void shut_down_served_connections(int) {}
#endif

}  // namespace sim
