#!/usr/bin/env python3
"""Two players' real game processes against a real quillow-server on loopback, the server
following each player's progress: an honest player and one who edits the profile's challenge
chain (and so its boost level) before a game. Prints what the game's own rank query counts ahead
of the honest player, and how the server stored the other's best, at each step.

    server/tools/progress_play.py SERVER GAME [--progress-optional]

Each player first plays three games with the built-in player while the server cannot be reached
(they wait in the game's queue), then the recordings' bot mark is taken off (the server never
verifies the built-in player's games; here its games stand for a person's), then a game played
from a script (a tap, then nothing) on the next visit online, whose results screen sends the
queue and makes the account with the best score. The second player then moves its profile to
challenge 25 (boost level 3), plays on offline and comes back online the same way.
"""
import json, os, shutil, socket, struct, subprocess, sys, tempfile, time, urllib.parse

SERVER, GAME = sys.argv[1], sys.argv[2]
EXTRA = sys.argv[3:]
WORK = tempfile.mkdtemp(prefix="quillow-progress-play-")
ENV = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")


def read_varint(b, i):
    v = s = 0
    while True:
        c = b[i]; i += 1; v |= (c & 0x7f) << s; s += 7
        if not c & 0x80: return v, i
def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7f; v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v: return bytes(out)
def fnv(b):
    h = 1469598103934665603
    for c in b: h = ((h ^ c) * 1099511628211) & 0xffffffffffffffff
    return h
def unmark(path):
    """The recording without its bot mark, written as the game writes a header (sorted, compact)."""
    raw = open(path, "rb").read()
    i = 4; _, i = read_varint(raw, i); n, i = read_varint(raw, i)
    header = json.loads(raw[i:i + n]); header.pop("bot", None)
    h = json.dumps(header, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()
    body = b"QRPL" + varint(1) + varint(len(h)) + h + raw[i + n:-8]
    open(path, "wb").write(body + struct.pack("<Q", fnv(body)))


port = (lambda s: (s.bind(("127.0.0.1", 0)), s.getsockname()[1], s.close())[1])(socket.socket())
data = os.path.join(WORK, "server")
server = subprocess.Popen([SERVER, "--port", str(port), "--data-dir", data, "--verifier", GAME, "--verify-timeout",
                           "60000", "--verify-cpu", "60"] + EXTRA, stdout=subprocess.DEVNULL,
                          stderr=open(os.path.join(WORK, "server.log"), "w"))
for _ in range(100):
    if os.path.exists(os.path.join(data, "server.json")): break
    time.sleep(0.1)
time.sleep(0.5)
conf = json.load(open(os.path.join(data, "server.json")))
APP, KEY = conf["appId"], conf["apiKey"]


def call(method, target, body=None):
    payload = b"" if body is None else json.dumps(body).encode()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall((f"{method} {target} HTTP/1.1\r\nHost: x\r\nX-Halvern-APP-ID: {APP}\r\nX-Halvern-API-KEY: {KEY}\r\n"
               f"Content-Length: {len(payload)}\r\nConnection: close\r\n\r\n").encode() + payload)
    out = b""
    while chunk := s.recv(65536): out += chunk
    s.close()
    return json.loads(out.split(b"\r\n\r\n", 1)[1])


settings = {}
for name, address in (("online", f"127.0.0.1:{port}"), ("offline", "127.0.0.1:1")):
    settings[name] = os.path.join(WORK, f"settings-{name}.json")
    json.dump({"serverAddress": address, "apiKey": KEY, "city": "Lyon"}, open(settings[name], "w"))
script = os.path.join(WORK, "tap.txt")
open(script, "w").write("300 tap 600 300\n")
seed = [int(time.time()) - 300]


def play(player, where, bot):
    seed[0] += 7
    start = time.monotonic()
    args = [GAME, "--headless", "--data-dir", os.path.join(WORK, player), "--settings", settings[where],
            "--seed", str(seed[0]), "--run-ms", "240000"]
    args += ["--autoplay", "--autoplay-pass", "8"] if bot else ["--script", script]
    subprocess.run(args, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
    return time.monotonic() - start
def unmark_all(player):
    replays = os.path.join(WORK, player, "replays")
    for f in [os.path.join(replays, "queue", q) for q in os.listdir(os.path.join(replays, "queue"))] + \
             [os.path.join(replays, "best-game-single.qrp")]:
        header = open(f, "rb").read()
        if b'"bot":true' in header: unmark(f)
def profile(player): return json.load(open(os.path.join(WORK, player, "scores.json")))
def account(player): return profile(player)["createdAccount"]["gamesingle"]
def record(player):
    where = urllib.parse.quote(json.dumps({"username": account(player).get("username", "")}))
    r = call("GET", "/1/objects/Score?where=" + where)
    return r["result"][0] if r.get("result") else {}
def ahead_of(player):  # the game's own position query
    q = {"score": {"$gt": account(player).get("highscore", 0)}, "verification": "verified", "city": "Lyon"}
    return call("POST", "/1/code/leaderboard", {"action": "getObjectCount", "scoreDB": "Score", "query": q})["result"]
def show(step):
    a, b = record("honest"), record("editor")
    print(f"{step}:\n  players ahead of the honest player (best {a.get('score')}, {a.get('verification')}): "
          f"{ahead_of('honest')}\n  the editor's record: best {b.get('score')}, {b.get('verification')}")


for player in ("honest", "editor"):
    os.makedirs(os.path.join(WORK, player))
    json.dump({"tutorial_single_done": True}, open(os.path.join(WORK, player, "scores.json"), "w"))
    for _ in range(3): play(player, "offline", True)
    unmark_all(player)
    queue = os.path.join(WORK, player, "replays", "queue")
    sizes = [os.path.getsize(os.path.join(queue, f)) for f in sorted(os.listdir(queue))]
    # The same visit offline, on a copy of the player's folder: the run without any sending.
    shutil.copytree(os.path.join(WORK, player), os.path.join(WORK, "baseline"))
    baseline = play("baseline", "offline", False)
    shutil.rmtree(os.path.join(WORK, "baseline"))
    seed[0] -= 7
    sending = play(player, "online", False)
    print(f"{player}: queued games of {sizes} bytes; the visit that sent them (and the game played then) "
          f"took {sending:.2f} s, the same visit offline {baseline:.2f} s (ratio {sending / baseline:.1f})")
show("both players' games sent in order")

p = profile("editor")
p.update({"challenge_number": 25, "current_obj_type": "type1", "current_obj_pos": 7, "boostLevelAvailable": 3})
json.dump(p, open(os.path.join(WORK, "editor", "scores.json"), "w"))
for _ in range(2): play("editor", "offline", True)
unmark_all("editor")
play("editor", "online", False)
show("the editor moved to challenge 25 (boost level 3) and played on")
rows = subprocess.run(["sqlite3", os.path.join(data, "scores.sqlite"),
                       "SELECT progress_id, number, score, carried, counts, reason FROM progress_games ORDER BY "
                       "progress_id, number"], capture_output=True, text=True).stdout
print("the server's progress games (account, game, score, carried, counts, reason):\n" + rows)
server.terminate(); server.wait(timeout=20)
shutil.rmtree(WORK)
