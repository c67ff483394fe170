// corva_net: UDP sockets, the group listener and the shared send routine (see corva_net.h).
// Main thread only. Owns nothing; the sockets it makes belong to the caller.
#include "corva_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

sockaddr_in corva_sock_addr(uint32_t addr, int32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(addr);
  return a;
}

int32_t corva_sock_udp(bool broadcast) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  if (fd == 0) {
    // 0 means "closed" in the records: move the socket to a higher descriptor.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (moved < 0) return 0;
    fd = moved;
  }
  if (broadcast) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  }
  return fd;
}

int32_t corva_sock_listen(uint32_t addr, int32_t port, bool share) {
  const int32_t s = corva_sock_udp(true);
  if (!s) return 0;
  if (share) {
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  const sockaddr_in at = corva_sock_addr(addr, port);
  if (bind(s, (const sockaddr*)&at, sizeof at) != 0) {
    close(s);
    return 0;
  }
  // Best effort: without the group the socket still hears what is sent to it directly.
  ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = htonl(CORVA_GROUP_ADDR);
  mreq.imr_interface.s_addr = htonl(CORVA_LOOPBACK_ADDR);
  setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
  return s;
}

namespace {

bool connected_to(int32_t sock, sockaddr_in* peer) {
  socklen_t l = sizeof *peer;
  return getpeername(sock, (sockaddr*)peer, &l) == 0 && peer->sin_family == AF_INET;
}

void disconnect(int32_t sock) {
  sockaddr sa{};
  sa.sa_family = AF_UNSPEC;
  connect(sock, &sa, sizeof sa);
}

}  // namespace

int32_t corva_sock_sendto(int32_t sock, const void* data, int32_t n, const sockaddr_in* to) {
  if (sock <= 0 || !data || n < 0 || !to) return -1;
  sockaddr_in dst = *to;
  const uint32_t a = ntohl(to->sin_addr.s_addr);
  sockaddr_in peer{};
  bool use_send = false;
  if (a == CORVA_GROUP_MARKER) {
    in_addr ifa{};
    ifa.s_addr = htonl(CORVA_LOOPBACK_ADDR);
    setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
    const unsigned char loop = 1;
    setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    dst.sin_addr.s_addr = htonl(CORVA_GROUP_ADDR);
    if (connected_to(sock, &peer)) disconnect(sock);
  } else if ((a >> 24) == 127) {
    // Loopback sends connect when they can, so a refused port shows as ECONNREFUSED.
    if (connected_to(sock, &peer)) {
      if (peer.sin_addr.s_addr != dst.sin_addr.s_addr || peer.sin_port != dst.sin_port) {
        if (connect(sock, (const sockaddr*)&dst, sizeof dst) != 0) return -1;
      }
      use_send = true;
    } else {
      sockaddr_in local{};
      socklen_t l = sizeof local;
      const bool bound = getsockname(sock, (sockaddr*)&local, &l) == 0 && local.sin_port != 0;
      if (!bound && connect(sock, (const sockaddr*)&dst, sizeof dst) == 0) use_send = true;
    }
  } else if (connected_to(sock, &peer)) {
    disconnect(sock);
  }
  ssize_t r = -1;
  for (int attempt = 0; attempt < 2; attempt++) {
    r = use_send ? send(sock, data, (size_t)n, MSG_NOSIGNAL)
                 : sendto(sock, data, (size_t)n, MSG_NOSIGNAL, (const sockaddr*)&dst, sizeof dst);
    if (r >= 0 || errno != ECONNREFUSED) break;
  }
  return (int32_t)r;
}
