#!/usr/bin/env python3
"""Games in a real window on Xvfb, played with the mouse through xdotool, to measure how large
their recordings are for a minute of play. Each game's window trace is kept beside its recording,
so that a headless replay of it can be compared line by line (it ran with a sound device: SDL's
dummy driver, which plays in real time).

    tools/window-game-size.py DISPLAY BINARY ASSETS DATADIR SEED STYLE [DEVICE]
        STYLE  drag: every press drags the pointer about until it is let go, many motions a frame
               hold: presses and holds with a hand's small drift, as a person plays
        DEVICE --device for the run (default 1200x800, which the window shows at scale 1 on the
               1600x1100 screen); "window" for none: the window's own size, at a scale that
               puts mouse points between the content's units
Prints one JSON line: the recording's bytes, the game's length and the bytes a minute.
"""
import json, os, random, subprocess, sys, time

disp, binary, assets, data, seed, style = sys.argv[1:7]
device = sys.argv[7] if len(sys.argv) > 7 else "1200x800"
rng = random.Random(int(seed))
env = dict(os.environ, DISPLAY=disp, SDL_AUDIODRIVER="dummy", ASAN_OPTIONS="detect_leaks=0")
os.makedirs(data, exist_ok=True)
profile = os.path.join(data, "profile.json")
with open(profile, "w") as f:
    f.write('{"tutorial_single_done": true}')
xvfb = subprocess.Popen(["Xvfb", disp, "-screen", "0", "1600x1100x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(1.5)
sized = [] if device == "window" else ["--device", device]
game = subprocess.Popen([binary, "--assets", assets, "--data-dir", data, "--profile", profile, *sized,
                         "--run-ms", "150000", "--trace", os.path.join(data, "window.jsonl")],
                        env=env, stdout=open(os.path.join(data, "out.log"), "w"), stderr=subprocess.STDOUT)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


wid = None
for _ in range(100):
    r = subprocess.run(["xdotool", "search", "--name", "Quillow"], env=env, capture_output=True, text=True)
    if r.stdout.strip():
        wid = r.stdout.split()[0]
        break
    time.sleep(0.1)
time.sleep(1.0)
g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=env, capture_output=True, text=True).stdout
geo = dict(l.split("=") for l in g.split())
X, Y, W, H = int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])
xdo("windowfocus", wid)
xdo("mousemove", X + W // 2, Y + H // 2, "click", 1)  # the start tap
time.sleep(0.8)
replays = os.path.join(data, "replays", "last-game-single.qrp")
end = time.time() + 120
while time.time() < end and not os.path.exists(replays) and game.poll() is None:
    left = rng.random() < 0.5
    x, y = X + int(W * (0.2 if left else 0.8)) + rng.randint(-40, 40), Y + H // 2 + rng.randint(-60, 60)
    chain = ["mousemove", x, y, "mousedown", 1]
    if style == "drag":  # about 125 motions a second, as a mouse reports them, for the whole hold
        for _ in range(rng.randint(40, 120)):
            x += rng.randint(-6, 6)
            y += rng.randint(-6, 6)
            chain += ["mousemove", x, y, "sleep", "0.008"]
    else:  # a hand holding still drifts a pixel now and then
        for _ in range(rng.randint(1, 4)):
            x += rng.randint(-1, 1)
            y += rng.randint(-1, 1)
            chain += ["sleep", "%.3f" % rng.uniform(0.05, 0.2), "mousemove", x, y]
    chain += ["mouseup", 1, "sleep", "%.3f" % rng.uniform(0.1, 0.4)]
    xdo(*chain)
time.sleep(1.0)
game.terminate()
try:
    game.wait(5)
except subprocess.TimeoutExpired:
    game.kill()
xvfb.terminate()
size = os.path.getsize(replays) if os.path.exists(replays) else 0
out = {"style": style, "device": device, "bytes": size}
if size:
    v = subprocess.run([binary, "--assets", assets, "--verify", replays], capture_output=True, text=True, env=env)
    line = json.loads(v.stdout.strip().splitlines()[-1])
    out.update(length_ms=line.get("length_ms"), consistent=line.get("consistent"),
               bytes_a_minute=round(size * 60000 / line["length_ms"]) if line.get("length_ms") else None)
print(json.dumps(out))
