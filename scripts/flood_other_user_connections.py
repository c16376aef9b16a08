#!/usr/bin/env python3
"""Floods the client's local HTTP servers as another user until it is stopped
(SIGINT/SIGTERM), as a user of a shared machine could: many processes of that
user each holding descriptors, and a few that open connections to every local
server they find at a steady rate, each asking "/status" and kept open a
while, every Nth passed into a socket pair instead, where no process holds it
while it is in flight. For running whole suites beside it (e.g. `./test.sh`).

    sudo scripts/flood_other_user_connections.py [--holders 2000] [--descriptors 50]
        [--rate 800] [--flooders 4] [--in-flight-every 8] [--kept 400]
        [--ports 17186-17385,27186-27385] [--user 65534]

The servers are the loopback listeners of other users on those ports (a
test run's servers come and go: the list is read again every second from
/proc/net/tcp). Each flooder connects from a 127.x.y.z source address of its
own, clear of other programs' time-wait entries. Needs root (it becomes the
other user). Prints one line once every holder holds its descriptors, and
the connections made when stopped.
"""
import argparse
import os
import random
import resource
import signal
import socket
import sys
import time


def become(uid):
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the script ends them itself
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def parse_ports(text):
    ports = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        ports.update(range(int(low), int(high or low) + 1))
    return ports


def listeners(ports, flooder_uid):
    """The ports among these on which another user listens at 127.0.0.1 or any address."""
    found = []
    try:
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                address, port = fields[1].split(":")
                port = int(port, 16)
                if fields[3] == "0A" and port in ports and address in ("0100007F", "00000000") \
                        and int(fields[7]) != flooder_uid:
                    found.append(port)
    except OSError:
        pass
    return found


def hold(count, descriptors, uid, ready_fd):
    """count processes holding descriptors each; this one waits for them once told to end."""
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    become(uid)
    null = os.open("/dev/null", os.O_RDONLY)
    for _ in range(descriptors - 1):
        os.dup(null)
    end_r, end_w = os.pipe()
    for _ in range(count - 1):
        if stopped:
            break
        if os.fork() == 0:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            os.close(end_w)
            os.read(end_r, 1)  # until the first one ends
            os._exit(0)
    os.close(end_r)
    os.write(ready_fd, b"r")
    os.close(ready_fd)
    while not stopped:
        signal.pause()
    os.close(end_w)
    while True:
        try:
            os.wait()
        except ChildProcessError:
            break
    os._exit(0)


def flood(index, rate, in_flight_every, kept_count, ports, uid, count_fd):
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    become(uid)
    source = "127.%d.%d.%d" % (100 + index % 100, random.randrange(256), random.randrange(2, 255))
    kept = []
    carrier = None
    in_flight = 0
    opened = 0
    targets = []
    looked = 0.0
    interval = 1.0 / rate
    next_at = time.monotonic()
    n = 0
    while not stopped:
        now = time.monotonic()
        if now - looked >= 1:
            targets = listeners(ports, uid)
            looked = now
        if not targets:
            time.sleep(0.2)
            continue
        next_at = max(next_at + interval, now - 1)
        if next_at > now:
            time.sleep(next_at - now)
        port = random.choice(targets)
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.settimeout(2)
        try:
            c.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT: the port is chosen at the connect
            c.bind((source, 0))
            c.connect(("127.0.0.1", port))
            c.send(b"GET /status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        except OSError:
            c.close()
            continue
        opened += 1
        n += 1
        if n % in_flight_every == 0:
            if in_flight % 64 == 0:  # a pair carries a few; closing it closes them
                if carrier:
                    for end in carrier:
                        end.close()
                carrier = socket.socketpair()
            try:
                socket.send_fds(carrier[0], [b"f"], [c.fileno()])
                in_flight += 1
            except OSError:
                pass
            c.close()
        else:
            kept.append(c)
            if len(kept) > kept_count:
                kept.pop(0).close()
    os.write(count_fd, b"%d\n" % opened)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--holders", type=int, default=2000)
    parser.add_argument("--descriptors", type=int, default=50)
    parser.add_argument("--rate", type=int, default=800, help="connections a second, in all")
    parser.add_argument("--flooders", type=int, default=4)
    parser.add_argument("--in-flight-every", type=int, default=8)
    parser.add_argument("--kept", type=int, default=400, help="a flooder's newest connections kept open")
    parser.add_argument("--ports", default="17186-17385,27186-27385")
    parser.add_argument("--user", type=int, default=65534)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("flood_other_user_connections: needs root to become user %d" % args.user)
    ports = parse_ports(args.ports)
    children = []
    # Told to stop while it starts: it stops once started.
    early = []
    signal.signal(signal.SIGTERM, lambda *_: early.append(True))
    signal.signal(signal.SIGINT, lambda *_: early.append(True))
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_r)
        try:
            hold(args.holders, args.descriptors, args.user, ready_w)
        finally:
            os._exit(1)
    os.close(ready_w)
    children.append(pid)
    held = os.read(ready_r, 1) == b"r"
    counts_r, counts_w = os.pipe()
    for i in range(args.flooders):
        pid = os.fork()
        if pid == 0:
            os.close(counts_r)
            try:
                flood(i, args.rate / args.flooders, args.in_flight_every, args.kept, ports, args.user, counts_w)
            finally:
                os._exit(1)
        children.append(pid)
    os.close(counts_w)
    started = time.monotonic()

    def stop(*_):
        for child in children:
            os.kill(child, signal.SIGTERM)
        opened = 0
        with os.fdopen(counts_r) as counts:
            for line in counts:
                opened += int(line)
        for child in children:
            os.waitpid(child, 0)
        seconds = time.monotonic() - started
        print("opened %d connections in %.0f s (%.0f/s)" % (opened, seconds, opened / max(seconds, 1)), flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if early:
        stop()
    print("%s %d processes holding %d descriptors each as uid %d; %d flooders at %d connections/s, 1 in %d in "
          "flight, on ports %s; pid %d"
          % ("holding" if held else "could not make", args.holders, args.descriptors, args.user, args.flooders,
             args.rate, args.in_flight_every, args.ports, os.getpid()), flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
