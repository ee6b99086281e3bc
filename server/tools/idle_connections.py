#!/usr/bin/env python3
"""Opens N keep-alive connections to the server, makes one request on each, then holds them idle
until killed. Used to check that idle clients do not slow the others down."""
import socket
import sys
import time

port, count, app, key = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
request = (f"GET /1/objects/Score?limit=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Halvern-APP-ID: {app}\r\n"
           f"X-Halvern-API-KEY: {key}\r\n\r\n").encode()
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    s.recv(65536)
    held.append(s)
print(f"holding {len(held)} idle keep-alive connections", flush=True)
while True:
    time.sleep(3600)
