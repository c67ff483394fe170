"""A network of the bench script's own: the script runs again inside a private network namespace
with its loopback up, so the recorders it starts open their fixed ports without meeting the
machine's (never the shared remote port)."""

import fcntl
import os
import socket
import struct
import subprocess
import sys

_MARK = 'HASK_BENCH_OWN_NETNS'
_SIOCGIFFLAGS, _SIOCSIFFLAGS, _IFF_UP = 0x8913, 0x8914, 0x1


def loopback_up():
    """Brings `lo` up in the current network namespace."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        flags = struct.unpack('16sH14x', fcntl.ioctl(s, _SIOCGIFFLAGS, struct.pack('16sH14x', b'lo', 0)))[1]
        fcntl.ioctl(s, _SIOCSIFFLAGS, struct.pack('16sH14x', b'lo', flags | _IFF_UP))
    finally:
        s.close()


def enter(tool, script):
    """Re-runs `script` (with this process's arguments) in a namespace of its own, unless it already
    is there; there, brings lo up and returns. Exits with a message naming `tool` when no namespace
    can be made (as root, or through a user namespace)."""
    if os.environ.get(_MARK) == '1':
        loopback_up()
        return
    env = dict(os.environ, **{_MARK: '1'})
    argv = [sys.executable, os.path.abspath(script)] + sys.argv[1:]
    for flags in (['-n'], ['-rn']):
        if subprocess.run(['unshare'] + flags + ['true'], capture_output=True).returncode == 0:
            os.execvpe('unshare', ['unshare'] + flags + argv, env)
    sys.exit(f'{tool}: cannot make a network namespace (unshare -n / -rn); the shared port is not used')
