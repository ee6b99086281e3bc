#!/usr/bin/env python3
"""Keeps N logins in flight until killed: each from its own loopback address (127.0.0.2, .3, ...),
since the server hashes one password per address at a time. Makes the user first."""
import json
import socket
import sys
import threading

port, count, app, key = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]


def call(sock, action):
    body = json.dumps({"action": action, "username": "loadtest", "password": "load test password"})
    sock.sendall((f"POST /1/code/leaderboard HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Halvern-APP-ID: {app}\r\n"
                  f"X-Halvern-API-KEY: {key}\r\nContent-Type: application/json\r\n"
                  f"Content-Length: {len(body)}\r\n\r\n{body}").encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += sock.recv(65536)
    head, rest = data.split(b"\r\n\r\n", 1)
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0].split(b":")[1])
    while len(rest) < length:
        rest += sock.recv(65536)


def connect(n):
    s = socket.socket()
    s.bind((f"127.0.0.{n}", 0))
    s.connect(("127.0.0.1", port))
    return s


call(connect(2), "addUser")


def loop(n):
    s = connect(n)
    while True:
        call(s, "getUser")


for i in range(count):
    threading.Thread(target=loop, args=(2 + i,), daemon=True).start()
print(f"{count} logins in flight", flush=True)
threading.Event().wait()
