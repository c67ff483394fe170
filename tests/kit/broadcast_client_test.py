#!/usr/bin/env python3
"""A listener of the broadcast stream written from the wire rules alone, driving a station program.

Runs itself again inside a network namespace of its own (unshare -rn, only lo up), so the station may
take its usual port 47480 and an outside source address can be put on lo. Each case starts a fresh
station and ends it.

  broadcast_client_test.py PFSTREAM_HOST
"""
import json
import math
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HOST = None
PORT = 47480
HELLO_KEYS = ["app", "an", "kind", "dev", "sid", "codec", "ch", "rate", "frames", "tref", "latNs", "idx", "os"]


def frame(ftype, payload=b""):
    return struct.pack(">I", 4 + len(payload)) + b"PF" + bytes([1, ftype]) + payload


def subscribe(probe=False):
    text = '{"app":"test","an":"Tester","dev":"bench"%s}' % (',"probe":true' if probe else "")
    return frame(0x10, text.encode())


class Conn:
    """One TCP connection with a frame reader."""

    def __init__(self, source=None, port=PORT):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if source:
            self.sock.bind((source, 0))
        self.sock.settimeout(3)
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""
        self.eof = False

    def send(self, data):
        self.sock.sendall(data)

    def read_frame(self, timeout=2.0):
        """(length, type, whole frame) or None at end of stream or time-out."""
        end = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 4:
                length = struct.unpack(">I", self.buf[:4])[0]
                if len(self.buf) >= length + 4:
                    whole, self.buf = self.buf[: length + 4], self.buf[length + 4 :]
                    assert whole[4:6] == b"PF" and whole[6] == 1, whole[:8]
                    return length, whole[7], whole
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                return None
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.eof = True
                return None
            self.buf += chunk

    def close(self):
        self.sock.close()


class Station:
    def __init__(self, *args):
        self.proc = subprocess.Popen([HOST, "--port", str(PORT)] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("port "), line

    def say(self, word):
        self.proc.stdin.write(word + "\n")
        self.proc.stdin.flush()

    def end(self):
        if self.proc.returncode is not None:
            return ""
        try:
            self.say("quit")
        except (BrokenPipeError, ValueError):  # ended already
            pass
        try:
            _, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        return err


def audio_fields(whole):
    codec, ch, _res, flags, seq, count, index, stamp = struct.unpack(">BBBBIIQQ", whole[8:36])
    return dict(codec=codec, ch=ch, flags=flags, seq=seq, count=count, index=index, stamp=stamp)


class BroadcastWire(unittest.TestCase):
    def setUp(self):
        self.stations = []
        self.conns = []

    def tearDown(self):
        for c in self.conns:
            c.close()
        for s in self.stations:
            s.end()

    def station(self, *args):
        s = Station(*args)
        self.stations.append(s)
        return s

    def conn(self, **kw):
        c = Conn(**kw)
        self.conns.append(c)
        return c

    def test_hello_state_audio_tone_and_clock(self):
        st = self.station("--paused", "--rate", "44100", "--tone", "1000", "--amp", "0.5")
        c = self.conn()
        length, ftype, whole = c.read_frame()
        self.assertEqual(ftype, 1)
        hello = json.loads(whole[8:].decode(), object_pairs_hook=lambda pairs: pairs)
        self.assertEqual([k for k, _ in hello], HELLO_KEYS)
        h = dict(hello)
        self.assertEqual((h["app"], h["an"], h["kind"], h["codec"], h["ch"], h["rate"], h["frames"], h["tref"],
                          h["os"]), ("hask", "Hask", "monitor", "pcm16", 2, 48000, 480, "in", "windows"))
        self.assertRegex(h["sid"], "^[0-9a-f]{8}$")
        self.assertEqual(b'"os":"windows"}', whole[-15:])
        _, ftype, whole = c.read_frame()
        self.assertEqual((ftype, whole[8:]), (3, b'{"state":"paused"}'))
        c.send(subscribe())
        self.assertIsNone(c.read_frame(0.3), "no audio while paused")
        st.say("live")
        _, ftype, whole = c.read_frame()
        self.assertEqual((ftype, whole[8:]), (3, b'{"state":"live"}'))

        blocks, pong, sent_ping = [], None, False
        while len(blocks) < 150:
            got = c.read_frame()
            self.assertIsNotNone(got, "audio stopped after %d blocks" % len(blocks))
            length, ftype, whole = got
            if ftype == 0x12:
                pong = whole
                continue
            self.assertEqual(ftype, 2)
            self.assertIn(length, (1952, 32))
            blocks.append((audio_fields(whole), whole[36:]))
            if len(blocks) == 20 and not sent_ping:
                c.send(frame(0x11, b"ABCDEFGH" + b"extra"))
                sent_ping = True
        if pong is None:
            for _ in range(50):
                _, ftype, whole = c.read_frame()
                if ftype == 0x12:
                    pong = whole
                    break
        self.assertIsNotNone(pong)
        self.assertEqual(len(pong), 32)
        self.assertEqual(struct.unpack(">I", pong[:4])[0], 28)
        self.assertEqual(pong[8:16], b"ABCDEFGH")
        t_in, t_out = struct.unpack(">QQ", pong[16:32])
        self.assertLessEqual(t_in, t_out)

        first = blocks[0][0]
        self.assertEqual(first["flags"] & 1, 1, "discontinuity on the first block")
        for (a, _), (b, _) in zip(blocks, blocks[1:]):
            self.assertEqual(b["seq"], (a["seq"] + 1) % 2**32)
            self.assertEqual(b["index"], a["index"] + 480)
            self.assertEqual(b["flags"] & 1, 0)
            self.assertEqual((b["codec"], b["ch"], b["count"]), (1, 2, 480))
        # The tone: 1 kHz within a few Hz, level within 1 dB of what went in (skip the first blocks).
        left = []
        for fields, samples in blocks[10:]:
            if fields["flags"] & 2:
                left.extend([0] * 480)
            else:
                left.extend(struct.unpack("<960h", samples)[0::2])
        x = [v / 32768.0 for v in left]
        rms = math.sqrt(sum(v * v for v in x) / len(x))
        level_db = 20 * math.log10(rms / (0.5 / math.sqrt(2)))
        self.assertLess(abs(level_db), 1.0, "level %.2f dB" % level_db)
        crossings = sum(1 for a, b in zip(x, x[1:]) if a < 0 <= b)
        freq = crossings * 48000.0 / len(x)
        self.assertLess(abs(freq - 1000.0), 10.0, "tone at %.1f Hz" % freq)

    def test_probe_gets_hello_and_no_audio(self):
        self.station()
        c = self.conn()
        c.send(subscribe(probe=True))
        _, ftype, _ = c.read_frame()
        self.assertEqual(ftype, 1)
        self.assertIsNone(c.read_frame(0.5), "a probe hears no audio")
        self.assertFalse(c.eof)

    def test_ninth_refused_idle_closed_then_real_listener_served(self):
        st = self.station()
        idle = [self.conn() for _ in range(8)]
        for c in idle:
            self.assertEqual(c.read_frame()[1], 1)
        ninth = self.conn()
        self.assertIsNone(ninth.read_frame(1.0))
        self.assertTrue(ninth.eof, "the ninth connection is closed without a hello")
        time.sleep(3.3)
        for c in idle:
            # Audio went to them while they counted (after 300 ms); the stream then ends.
            while c.read_frame(1.0) is not None:
                pass
            self.assertTrue(c.eof, "an idle connection is closed after 3 s")
        real = self.conn()
        self.assertEqual(real.read_frame()[1], 1)
        real.send(subscribe())
        got = real.read_frame()
        self.assertEqual(got[1], 2)
        self.assertIn("is listening", st.end())
        self.stations.remove(st)

    def test_outside_source_is_refused_before_hello(self):
        self.station()
        subprocess.run(["ip", "addr", "add", "203.0.113.7/32", "dev", "lo"], check=True)
        subprocess.run(["ip", "addr", "add", "10.9.8.7/32", "dev", "lo"], check=True)
        try:
            outside = self.conn(source="203.0.113.7")
            self.assertIsNone(outside.read_frame(1.0))
            self.assertTrue(outside.eof)
            private = self.conn(source="10.9.8.7")
            self.assertEqual(private.read_frame()[1], 1)
        finally:
            subprocess.run(["ip", "addr", "del", "203.0.113.7/32", "dev", "lo"])
            subprocess.run(["ip", "addr", "del", "10.9.8.7/32", "dev", "lo"])

    def test_bye_when_the_station_goes_off_air(self):
        st = self.station()
        c = self.conn()
        c.send(subscribe())
        self.assertEqual(c.read_frame()[1], 1)
        st.end()
        self.stations.remove(st)
        kinds = []
        while True:
            got = c.read_frame()
            if got is None:
                break
            kinds.append(got[1])
        self.assertEqual(kinds[-1], 4)
        self.assertTrue(c.eof)

    def test_dnssd_record_order_on_the_wire(self):
        """The announcement's TXT items in their fixed order, read from the multicast packet itself."""
        if os.environ.get("PF_WIRE_MOUNTS") != "1":
            self.skipTest("needs the private mount namespace a real root gets")
        for tool in ("dbus-daemon", "avahi-daemon"):
            if not shutil.which(tool):
                self.skipTest(tool + " missing")
        work = tempfile.mkdtemp()
        subprocess.run(["mount", "-t", "tmpfs", "none", "/run"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
        subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"], check=True)
        bus = os.path.join(work, "bus")
        with open(os.path.join(work, "bus.conf"), "w") as f:
            f.write('<busconfig><type>system</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>'
                    '<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>'
                    '<allow receive_sender="*"/></policy></busconfig>' % bus)
        with open(os.path.join(work, "avahi.conf"), "w") as f:
            f.write("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + bus)
        dbus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + os.path.join(work, "bus.conf")])
        avahi = None
        try:
            for _ in range(50):
                if os.path.exists(bus):
                    break
                time.sleep(0.05)
            avahi = subprocess.Popen(["avahi-daemon", "-f", os.path.join(work, "avahi.conf"), "--no-chroot",
                                      "--no-drop-root", "--no-rlimits"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)
            listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            listen.bind(("", 5353))
            listen.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                              socket.inet_aton("224.0.0.251") + socket.inet_aton("127.0.0.1"))
            listen.settimeout(0.5)
            os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = env["DBUS_SYSTEM_BUS_ADDRESS"]
            st = self.station()
            packet, end = None, time.monotonic() + 5
            while packet is None and time.monotonic() < end:
                try:
                    data, _ = listen.recvfrom(9000)
                except socket.timeout:
                    continue
                if b"\x04pf=1" in data:
                    packet = data
            listen.close()
            self.assertIsNotNone(packet, "no announcement within 5 s")
            at = packet.index(b"\x04pf=1")
            items = []
            while at < len(packet) and len(items) < 11:
                n = packet[at]
                items.append(packet[at + 1: at + 1 + n].decode())
                at += 1 + n
            keys = [i.split("=", 1)[0] for i in items]
            self.assertEqual(keys, ["pf", "v", "app", "an", "kind", "dev", "sid", "codec", "ch", "rate", "os"])
            self.assertEqual(items[-1], "os=mac")
            instance = ("Hask \u00b7 " + socket.gethostname()).encode()[:63]
            self.assertIn(bytes([len(instance)]) + instance, packet)
            time.sleep(2)  # probing ends and the daemon confirms the name
            self.assertIn("advertised _pf-stream._tcp as", st.end())
            self.stations.remove(st)
        finally:
            os.environ.pop("DBUS_SYSTEM_BUS_ADDRESS", None)
            for p in (avahi, dbus):
                if p:
                    p.terminate()
                    p.wait(5)
            subprocess.run(["umount", "/run"])
            shutil.rmtree(work, ignore_errors=True)


def main():
    global HOST
    HOST = os.path.abspath(sys.argv[1])
    if os.environ.get("PF_WIRE_NS") != "1":
        # Real root takes a private mount namespace too (the DNS-SD case mounts its own /run for the
        # daemon); anyone else gets a user namespace with only its own network.
        root = os.getuid() == 0
        env = dict(os.environ, PF_WIRE_NS="1", PF_WIRE_MOUNTS="1" if root else "0")
        cmd = ["unshare", "-nm" if root else "-rn", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
               sys.executable, os.path.abspath(__file__), HOST]
        sys.exit(subprocess.call(cmd, env=env))
    sys.argv = sys.argv[:1]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
