// Tests of the kit's sockets: the group listener's two binding modes (shared for the bus,
// exclusive for the remote control, whose taken port must show as busy) and that a listener
// joined the loopback group hears a send to the group's marker address. Test thread only; free
// loopback ports, every socket closed by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "corva_net.h"
#include "ctl_test_osc.h"

namespace {

using osc_test::Udp;

// Closes a kit socket when the test leaves, whatever it asserted.
struct Sock {
  int32_t fd;
  ~Sock() {
    if (fd > 0) close(fd);
  }
};

TEST(NetListen, ExclusiveRefusesATakenPortSharedDoesNot) {
  const struct {
    const char* name;
    uint32_t addr;
    bool share;
    bool second_binds;
  } cases[] = {
      {"exclusive on loopback", CORVA_LOOPBACK_ADDR, false, false},
      {"exclusive on every interface", INADDR_ANY, false, false},
      {"shared on every interface", INADDR_ANY, true, true},
  };
  for (const auto& c : cases) {
    const uint16_t port = osc_test::free_port();
    ASSERT_NE(port, 0);
    Sock first{corva_sock_listen(c.addr, port, c.share)};
    ASSERT_GT(first.fd, 0) << c.name;
    Sock second{corva_sock_listen(c.addr, port, c.share)};
    EXPECT_EQ(second.fd > 0, c.second_binds) << c.name;
    // Whatever the mode, a datagram sent to the port is heard; sharers with SO_REUSEPORT split
    // unicast datagrams between them, so either may get it.
    Udp peer;
    ASSERT_TRUE(peer.ok());
    const sockaddr_in to = corva_sock_addr(CORVA_LOOPBACK_ADDR, port);
    EXPECT_EQ(corva_sock_sendto(peer.fd, "hi", 2, &to), 2) << c.name;
    char buf[8] = {};
    ssize_t r = -1;
    for (int i = 0; i < 200 && r < 0; i++) {
      r = recv(first.fd, buf, sizeof buf, 0);  // non-blocking
      if (r < 0 && second.fd > 0) r = recv(second.fd, buf, sizeof buf, 0);
      if (r < 0) usleep(5000);
    }
    EXPECT_EQ(std::string(buf, r > 0 ? (size_t)r : 0), "hi") << c.name;
  }
}

TEST(NetListen, AJoinedListenerHearsTheGroupMarker) {
  if (!osc_test::loopback_multicast_works())
    GTEST_SKIP() << "the loopback multicast group does not loop back on this machine";
  const uint16_t port = osc_test::free_port();
  Sock listener{corva_sock_listen(INADDR_ANY, port, true)};
  ASSERT_GT(listener.fd, 0);
  Sock sender{corva_sock_udp(false)};
  ASSERT_GT(sender.fd, 0);
  const sockaddr_in group = corva_sock_addr(CORVA_GROUP_MARKER, port);
  ASSERT_EQ(corva_sock_sendto(sender.fd, "group", 5, &group), 5);
  char buf[16] = {};
  ssize_t r = -1;
  for (int i = 0; i < 200 && r < 0; i++) {
    r = recv(listener.fd, buf, sizeof buf, 0);
    if (r < 0) usleep(5000);
  }
  EXPECT_EQ(std::string(buf, r > 0 ? (size_t)r : 0), "group");
}

}  // namespace
