// corva_net: the kit's UDP sockets — making one, binding a listener that joins the loopback
// multicast group, socket addresses, and the one send routine the remote control and the event
// bus share (it knows the group's marker address). Main thread only; every socket is
// non-blocking. Owns nothing: each caller keeps and closes the sockets it gets.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// The loopback multicast group, and the marker address callers write to mean it (host order).
constexpr uint32_t CORVA_GROUP_ADDR = 0xEFFF4D4Du;     // 239.255.77.77
constexpr uint32_t CORVA_GROUP_MARKER = 0x7FFFFFFFu;   // 127.255.255.255
constexpr uint32_t CORVA_LOOPBACK_ADDR = 0x7F000001u;  // 127.0.0.1
constexpr uint32_t CORVA_BROADCAST_ADDR = 0xFFFFFFFFu;

// A UDP socket, close-on-exec and non-blocking, never descriptor 0; 0 when it can't be made.
int32_t corva_sock_udp(bool broadcast);
// A broadcast-capable UDP socket bound to addr:port (host order) that has joined the loopback
// group, so it hears both datagrams sent to it and those sent to the group. With share, the
// address and port may be bound by other listeners too. Joining is best effort; 0 when the
// socket can't be made or bound.
int32_t corva_sock_listen(uint32_t addr, int32_t port, bool share);
// Sends to the address; CORVA_GROUP_MARKER means the loopback multicast group. Bytes sent or -1.
int32_t corva_sock_sendto(int32_t sock, const void* data, int32_t n, const sockaddr_in* to);
// An IPv4 socket address from a host-order address and port.
sockaddr_in corva_sock_addr(uint32_t addr, int32_t port);
