#!/usr/bin/env python3
"""What each create costs the SQLite store in pages written, under the create-then-count mix.

Usage: server/tools/wal_per_create.py [--seconds S] [--rounds R] [--window W] SERVER [SERVER...]

Each round starts every given quillow-server in turn (so two builds see the same machine) on an
empty database and runs create_count.lua with wrk (2 threads, 50 connections) for S seconds.
Meanwhile, right after the server has started its WAL again, a read transaction is held for W
seconds: the WAL can then only grow, and the frames it gained over the records created in that
window are the pages each create wrote; the distinct pages among them are what a checkpoint of that
window copies into the database file. The frame count, the database's size and the commits come
from the WAL index header in scores.sqlite-shm (mxFrame, nPage, iChange). Needs wrk.
"""
import argparse
import http.client
import json
import os
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
APP = "quillow"


def wal_header(shm):
    """(mxFrame, nPage, iChange: commits) of the WAL index header."""
    with open(shm, "rb") as f:
        data = f.read(24)
    change, = struct.unpack_from("=I", data, 8)
    frames, pages = struct.unpack_from("=II", data, 16)
    return frames, pages, change


def distinct_pages(wal, page, first, last):
    """How many database pages frames first+1..last of the WAL hold: what a checkpoint copies."""
    seen = set()
    with open(wal, "rb") as f:
        for frame in range(first, last):
            f.seek(32 + frame * (page + 24))
            seen.add(struct.unpack(">I", f.read(4))[0])
    return len(seen)


def total_records(port, key):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    body = json.dumps({"action": "getObjectCount", "scoreDB": "Score", "query": {}})
    conn.request("POST", "/1/code/leaderboard", body,
                 {"X-Halvern-APP-ID": APP, "X-Halvern-API-KEY": key, "Content-Type": "application/json"})
    answer = json.loads(conn.getresponse().read())
    conn.close()
    return answer["result"]


def wait_for_port(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("server did not start")


def run_one(server, seconds, window, threads):
    work = tempfile.mkdtemp(prefix="quillow-wal-")
    port = 20000 + int.from_bytes(os.urandom(2), "little") % 12000
    key = str(uuid.uuid4())
    proc = subprocess.Popen([server, "--port", str(port), "--data-dir", work + "/data", "--app-id", APP,
                             "--api-key", key, "--quiet", "--threads", str(threads)])
    windows = []
    try:
        wait_for_port(port)
        path = work + "/data/scores.sqlite"
        env = dict(os.environ, QUILLOW_API_KEY=key, QUILLOW_APP_ID=APP)
        wrk = subprocess.Popen(["wrk", "-t", "2", "-c", "50", "-d", f"{int(seconds)}s", "-s",
                                os.path.join(HERE, "create_count.lua"), f"http://127.0.0.1:{port}"],
                               env=env, stdout=subprocess.PIPE, text=True)
        reader = sqlite3.connect(f"file:{path}?mode=ro", uri=True, isolation_level=None)
        page = reader.execute("PRAGMA page_size").fetchone()[0]
        time.sleep(1.0)
        end = time.monotonic() + seconds - 2.0
        while time.monotonic() + window < end:
            # Wait for the WAL to start again, so that the window stays below its bound.
            last, _, _ = wal_header(path + "-shm")
            while time.monotonic() < end:
                frames, _, _ = wal_header(path + "-shm")
                if frames < last:
                    break
                last = frames
                time.sleep(0.002)
            reader.execute("BEGIN")
            reader.execute("SELECT 1 FROM schema_version").fetchone()
            frames0, pages0, commits0 = wal_header(path + "-shm")
            records0 = total_records(port, key)
            time.sleep(window)
            frames1, pages1, commits1 = wal_header(path + "-shm")
            records1 = total_records(port, key)
            made = records1 - records0
            if made > 0 and frames1 >= frames0:
                copied = distinct_pages(path + "-wal", page, frames0, frames1)
                windows.append((records0, made, (frames1 - frames0) / made, (pages1 - pages0) / made,
                                made / max(1, commits1 - commits0), copied / made))
            reader.execute("COMMIT")
        mix = wrk.communicate()[0].strip().splitlines()[-1]
        reader.close()
    finally:
        proc.terminate()
        proc.wait()
        subprocess.run(["rm", "-rf", work])
    return page, windows, mix


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=12)
    parser.add_argument("--window", type=float, default=0.8)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("servers", nargs="+")
    args = parser.parse_args()
    for r in range(args.rounds):
        for server in args.servers:
            page, windows, mix = run_one(server, args.seconds, args.window, args.threads)
            print(f"== round {r + 1}: {server}\n   mix: {mix}")
            for records, made, frames, pages, group, copied in windows:
                print(f"   at {records:7d} records: {made:6d} creates, {frames:5.2f} pages written "
                      f"({frames * (page + 24) / 1024:5.2f} KiB of WAL), {copied:4.2f} distinct, "
                      f"database +{pages:4.2f} pages per create, {group:4.1f} creates per commit")
            if windows:
                frames = sorted(w[2] for w in windows)
                print(f"   median {frames[len(frames) // 2]:.2f} pages ({page}-byte) per create over "
                      f"{len(windows)} windows")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
