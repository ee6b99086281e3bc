#!/usr/bin/env python3
"""Attacks on a quillow-server build, on loopback, bounded in count and time (docs/server.md, "The
attacks this is built against"): cheats on the ranks, a verification flood with honest uploads in
it, 4,000 unfinished bodies, 10,240 silent connections. Separate clients are separate loopback
addresses (127.x.y.z, in separate /24s), held to the limits with --rate-limit-loopback.

    server/tools/attacks.py build/server/quillow-server [build/quillow]

The game binary (default: beside the server's folder) plays 30 bot games first, seeded on the
wall clock, which serve as the honest games (their bot mark taken off: the server would never
verify them otherwise). Prints one JSON record of what each case got. Needs about 20,000
descriptors (it raises its own limit) and two minutes."""
import base64, glob, json, os, resource, socket, struct, subprocess, sys, tempfile, threading, time

BIN = sys.argv[1]
GAMEBIN = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.dirname(BIN)), "quillow")
WORK = tempfile.mkdtemp(prefix="quillow-attacks-")
APP, KEY = "audit", "k"
resource.setrlimit(resource.RLIMIT_NOFILE, (20000, 20000))

def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7f; v >>= 7
        if v: out.append(b | 0x80)
        else: out.append(b); return bytes(out)
def read_varint(b, i):
    v = s = 0
    while True:
        c = b[i]; i += 1; v |= (c & 0x7f) << s; s += 7
        if not c & 0x80: return v, i
def zigzag(v): return (v << 1) ^ (v >> 63) if v >= 0 else ((-v) << 1) - 1
def fnv(b):
    h = 1469598103934665603
    for c in b: h = ((h ^ c) * 1099511628211) & 0xffffffffffffffff
    return h
def decode(raw):
    i = 4; _, i = read_varint(raw, i); n, i = read_varint(raw, i)
    return json.loads(raw[i:i + n]), raw[i + n:-8]
def encode(header, inputs):
    h = json.dumps(header, separators=(",", ":")).encode()
    body = b"QRPL" + varint(1) + varint(len(h)) + h + inputs
    return body + struct.pack("<Q", fnv(body))
def tap_inputs(frame):  # one touch began and ended at (600, 400)
    x, y = zigzag(600 * 16), zigzag(400 * 16)
    return varint(2) + varint(frame) + bytes([0 | 16]) + varint(zigzag(1)) + varint(x) + varint(y) + \
        varint(6) + bytes([2]) + varint(0) + varint(0)

def call(method, target, body=None, source="127.0.0.1", timeout=30, port=None):
    data = b"" if body is None else json.dumps(body).encode()
    s = socket.socket(); s.settimeout(timeout)
    try:
        s.bind((source, 0)); s.connect(("127.0.0.1", port or PORT))
        s.sendall((f"{method} {target} HTTP/1.1\r\nHost: x\r\nX-Halvern-APP-ID: {APP}\r\nX-Halvern-API-KEY: {KEY}\r\n"
                   f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n").encode() + data)
        out = b""
        while True:
            c = s.recv(65536)
            if not c: break
            out += c
    except Exception as e:
        return 0, {"exception": str(e)}
    finally: s.close()
    if not out.startswith(b"HTTP/1.1 "): return 0, {}
    status = int(out[9:12]); body = out.split(b"\r\n\r\n", 1)[1]
    try: return status, json.loads(body)
    except Exception: return status, {}

# The honest games here are uploaded as records straight away, without their players' progress
# (server/tools/progress_play.py plays that part), so the server verifies them by their replay alone.
def start(extra):
    global PORT, proc, datadir
    datadir = os.path.join(WORK, "data"); subprocess.run(["rm", "-rf", datadir])
    s = socket.socket(); s.bind(("127.0.0.1", 0)); PORT = s.getsockname()[1]; s.close()
    proc = subprocess.Popen([BIN, "--port", str(PORT), "--data-dir", datadir, "--app-id", APP, "--api-key", KEY,
                             "--verifier", GAMEBIN, "--rate-limit-loopback", "--rate-limit", "1000", "--rate-burst", "3000",
                             "--quiet", "--progress-optional"] + extra, stdout=subprocess.DEVNULL, stderr=open(os.path.join(WORK, "server.log"), "a"))
    for _ in range(100):
        if call("GET", "/1/objects/Score?limit=1", source="127.250.0.1")[0] == 200: return
        time.sleep(0.1)
    raise SystemExit("server did not start")
def stop():
    proc.terminate(); proc.wait(timeout=20)
def rss():
    with open(f"/proc/{proc.pid}/status") as f:
        d = dict(l.split(":", 1) for l in f)
    return int(d["VmRSS"].split()[0]) // 1024, int(d["VmHWM"].split()[0]) // 1024

def bot_games(n):
    """n bot games of the standard mode, seeded over the last few minutes, without their bot mark."""
    def play(i):
        d = os.path.join(WORK, f"game{i}"); os.makedirs(d)
        with open(os.path.join(d, "scores.json"), "w") as f:
            json.dump({"tutorial_single_done": True, "tutorial_multi_done": True}, f)
        subprocess.run([GAMEBIN, "--headless", "--autoplay", "--autoplay-pass", "12", "--data-dir", d,
                        "--seed", str(int(time.time()) - 400 + 10 * i), "--run-ms", "100000"],
                       env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    threads = [threading.Thread(target=play, args=(i,)) for i in range(n)]
    for t in threads: t.start()
    for t in threads: t.join()
    out = []
    for i in range(n):
        p = os.path.join(WORK, f"game{i}", "replays", "best-game-single.qrp")
        if os.path.exists(p):
            header, inputs = decode(open(p, "rb").read())
            header.pop("bot", None)
            out.append(encode(header, inputs))
    return out

games = bot_games(30)
if len(games) < 22: raise SystemExit("the bot games did not end")
b64 = lambda raw: base64.b64encode(raw).decode()
names = iter(f"a{i:07d}" for i in range(10**6))
def create(score=0, city="Lyon", source="127.0.0.1", recording=None):
    body = {"username": next(names), "score": score, "platform": "Win", "city": city}
    if recording: body["recording"] = b64(recording)
    return call("POST", "/1/objects/Score", body, source=source)
def made(source="127.0.0.1", city="Lyon"):
    st, r = create(0, city, source)
    return r["result"]["objectId"], r["result"]["writeToken"]
def upload(rid, token, score, raw, source="127.0.0.1"):
    return call("PUT", f"/1/objects/Score/{rid}", {"score": score, "writeToken": token, "recording": b64(raw)}, source=source, timeout=120)
def outcome(st, r):
    return r.get("result", {}).get("verification") if st == 200 and "result" in r else f"{st}:{r.get('errorCode', r.get('exception', ''))}"
def rank(query):
    return call("POST", "/1/code/leaderboard", {"action": "getObjectCount", "scoreDB": "Score", "query": query})[1].get("result")

report = {}
# ---- cheats -----------------------------------------------------------------------------------
start([])
g = games[0]; hdr, inputs = decode(g); real = hdr["score"]
rid, tok = made(); report["genuine"] = outcome(*upload(rid, tok, real, g))
report["no recording 999999999"] = outcome(*create(999999999))
h2 = dict(hdr); h2["score"] = 5000
rid, tok = made(); report["claims 5000"] = outcome(*upload(rid, tok, 5000, encode(h2, inputs)))
h3 = dict(hdr); h3["build"] = "0123456789ab-Release"
rid, tok = made(); report["other build"] = outcome(*upload(rid, tok, real, encode(h3, inputs)))
older = {"score": {"$gt": 0}, "city": "Lyon"}
report["players ahead of a new player, the old query"] = rank(older)
report["players ahead of a new player, the game's query now"] = rank(dict(older, verification="verified"))
# the same verified game under 20 names, from 20 addresses
outs = []
for i in range(20):
    rid, tok = made(source=f"127.0.{10+i}.2", city=f"City{i}")
    outs.append(outcome(*upload(rid, tok, real, g, source=f"127.0.{10+i}.2")))
report["one game under 20 names"] = {o: outs.count(o) for o in set(outs)}
# an hour of frames in the tutorial
hj = dict(hdr); hj["profile"] = {k: v for k, v in hdr["profile"].items() if k != "tutorial_single_done"}
hj["frames"] = 216000; hj["score"] = 0
junk = encode(hj, tap_inputs(120))
rid, tok = made(); t = time.time(); o = outcome(*upload(rid, tok, 0, junk)); report["an hour in the tutorial"] = f"{o} in {time.time()-t:.2f} s"
stop()

# ---- honest uploads during a verification flood ---------------------------------------------------
def flood(junk, label):
    start([])
    stop_flood = threading.Event(); flood_counts = {}
    def flooder(a):
        src = f"127.1.{a}.2"; rid, tok = made(source=src)
        while not stop_flood.is_set():
            o = outcome(*upload(rid, tok, 0, junk, source=src)); flood_counts[o] = flood_counts.get(o, 0) + 1
    fl = [threading.Thread(target=flooder, args=(a,)) for a in range(100)]
    for t_ in fl: t_.start()
    time.sleep(3)
    honest = []
    def honest_upload(i):
        src = f"127.2.{i}.2"; rid, tok = made(source=src); raw = games[1 + i]; sc = decode(raw)[0]["score"]
        st, r = upload(rid, tok, sc, raw, source=src); first = outcome(st, r)
        honest.append((first, src, rid, tok, raw, sc))
    hs = [threading.Thread(target=honest_upload, args=(i,)) for i in range(12)]
    for t_ in hs: t_.start()
    for t_ in hs: t_.join()
    stop_flood.set()
    for t_ in fl: t_.join()
    report["flood uploads answered" + label] = flood_counts
    report["12 honest uploads during the flood" + label] = {o: [h[0] for h in honest].count(o) for o in set(h[0] for h in honest)}
    retried = []
    for first, src, rid, tok, raw, sc in honest:
        if first not in ("verified",):
            retried.append(outcome(*upload(rid, tok, sc, raw, source=src)))
    report["their retries after the flood" + label] = {o: retried.count(o) for o in set(retried)}

flood(junk, " (an hour of frames each)")
stop()
hs_ = dict(hj); hs_["frames"] = 39000  # 10 minutes and 50 s: within what a game of 0 may last
flood(encode(hs_, tap_inputs(120)), " (10-minute tutorials, replayed)")
# eight at once from one address
eight = []
def one(i):
    src = "127.3.0.2"; rid, tok = made(source=src); raw = games[14 + i]; sc = decode(raw)[0]["score"]
    eight.append(outcome(*upload(rid, tok, sc, raw, source=src)))
ts = [threading.Thread(target=one, args=(i,)) for i in range(8)]
for t_ in ts: t_.start()
for t_ in ts: t_.join()
report["8 uploads at once from one address"] = {o: eight.count(o) for o in set(eight)}
stop()

# ---- memory held by 4,000 unfinished bodies ---------------------------------------------------------
start([])
idle_rss = rss()
held = []
for a in range(63):
    for c in range(64):
        if len(held) >= 4000: break
        s = socket.socket()
        try:
            s.settimeout(5); s.bind((f"127.4.{a+1}.2", 0)); s.connect(("127.0.0.1", PORT))
            s.sendall((f"PUT /1/objects/Score/abcdefghij HTTP/1.1\r\nHost: x\r\nX-Halvern-APP-ID: {APP}\r\nX-Halvern-API-KEY: {KEY}\r\n"
                       f"Content-Length: 340000\r\n\r\n{{\"score\": 1, \"city\": \"").encode() + b"a" * 300000)
            held.append(s)
        except Exception: s.close()
time.sleep(3)
peak = rss()
answered = 0
for s in held:
    s.setblocking(False)
    try:
        if s.recv(100).startswith(b"HTTP/1.1 503"): answered += 1
    except Exception: pass
report["4,000 unfinished bodies"] = {"connections": len(held), "rss MiB idle": idle_rss[0], "rss MiB held": peak[0],
                                      "peak MiB": peak[1], "answered 503 at once": answered}
for s in held: s.close()
stop()

# ---- other clients while 10,000 slots are attacked ----------------------------------------------------
start([])
stop_attack = threading.Event(); attack = {"opened": 0}
def attacker(part):
    held = {i: [] for i in range(part * 40, part * 40 + 40)}
    while not stop_attack.is_set():
        for i, socks in held.items():
            alive = []
            for s in socks:
                try:
                    if s.recv(1) == b"": s.close(); continue
                except BlockingIOError: pass
                except Exception: s.close(); continue
                alive.append(s)
            while len(alive) < 64 and not stop_attack.is_set():
                s = socket.socket(); s.setblocking(False)
                try:
                    s.bind((f"127.5.{i}.2", 0)); s.connect(("127.0.0.1", PORT))
                except BlockingIOError: pass
                except Exception: s.close(); break
                alive.append(s); attack["opened"] += 1
            held[i] = alive
        time.sleep(0.5)
    for socks in held.values():
        for s in socks: s.close()
ats = [threading.Thread(target=attacker, args=(p,)) for p in range(4)]
for t_ in ats: t_.start()
time.sleep(8)
attack["server descriptors at 8 s"] = len(os.listdir(f"/proc/{proc.pid}/fd"))
served = failed = 0; lat = []
t_end = time.time() + 15
while time.time() < t_end:
    t0 = time.time(); st, _ = call("POST", "/1/code/leaderboard", {"action": "getObjectCount", "scoreDB": "Score", "query": {}},
                                    source="127.6.0.2", timeout=5)
    if st == 200: served += 1; lat.append(time.time() - t0)
    else: failed += 1
    time.sleep(0.05)
stop_attack.set()
for t_ in ats: t_.join()
lat.sort()
report["other client while 10,000 slots are attacked (15 s)"] = {"served": served, "failed": failed,
    "p50 ms": round(1000 * lat[len(lat)//2], 1) if lat else None, "attack connections opened": attack["opened"],
    "server descriptors when the client began": attack["server descriptors at 8 s"]}
stop()
print(json.dumps(report, indent=1))
subprocess.run(["rm", "-rf", WORK])
