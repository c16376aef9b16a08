#!/usr/bin/env python3
"""Holds loopback connections as another user, both ends in that user's own
processes, until it is stopped (SIGINT/SIGTERM): what a machine shared with
other users looks like to the local HTTP server's owner look-up.

    sudo scripts/hold_other_user_connections.py [--processes 8] [--connections 6000] [--user 65534]

Each process listens on a port of its own and connects to itself from a
127.x.y.z source address of its own (clear of other programs' time-wait
entries), so it holds 2 x connections descriptors. Needs root (it becomes the
other user). Prints one line once every process holds its connections.
"""
import argparse
import os
import resource
import signal
import socket
import sys
import time


def hold(index, count, uid, ready_fd):
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4096)
    port = listener.getsockname()[1]
    source = "127.%d.%d.%d" % (200 + index % 50, (os.getpid() >> 8) & 255, os.getpid() & 255 or 1)
    held = []
    for _ in range(count):
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.bind((source, 0))
        c.connect(("127.0.0.1", port))
        a, _ = listener.accept()
        held.append((c, a))
    os.write(ready_fd, b"r")
    os.close(ready_fd)
    signal.pause()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", type=int, default=8)
    parser.add_argument("--connections", type=int, default=6000)
    parser.add_argument("--user", type=int, default=65534)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("hold_other_user_connections: needs root to become user %d" % args.user)
    children = []
    readers = []
    for i in range(args.processes):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            try:
                hold(i, args.connections, args.user, w)
            finally:
                os._exit(1)
        os.close(w)
        children.append(pid)
        readers.append(r)

    def stop(*_):
        for pid in children:
            if pid > 0:
                os.kill(pid, signal.SIGTERM)
        for pid in children:
            os.waitpid(pid, 0)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    ready = sum(1 for r in readers if os.read(r, 1) == b"r")
    print("holding %d x %d connections as uid %d (%d processes ready), pid %d"
          % (args.processes, args.connections, args.user, ready, os.getpid()), flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
