#!/usr/bin/env python3
"""One game in a real window on Xvfb, played through xdotool like the quickest person the
verifier allows for: two fingers drumming on one half's keys, quick mouse taps, and ordinary holds,
mixed at random. The recording is left in DATADIR/replays/last-game-single.qrp; `quillow --verify`
on it prints how fast its input came (docs/replays.md, "The judge of the input").

    tools/quick-hand-game.py DISPLAY BINARY ASSETS DATADIR SEED    # e.g. :91 build/quillow assets /tmp/g1 1
"""
import os, random, subprocess, sys, time
disp, binary, assets, data, seed = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
rng = random.Random(seed)
env = dict(os.environ, DISPLAY=disp, SDL_AUDIODRIVER="dummy", ASAN_OPTIONS="detect_leaks=0")
os.makedirs(data, exist_ok=True)
with open(os.path.join(data, "profile.json"), "w") as f:
    f.write('{"tutorial_single_done": true}')
xvfb = subprocess.Popen(["Xvfb", disp, "-screen", "0", "1600x1100x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(1.5)
game = subprocess.Popen([binary, "--assets", assets, "--data-dir", data, "--profile",
                         os.path.join(data, "profile.json"), "--device", "1200x800", "--run-ms", "150000"],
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
def point(left):
    return X + int(W * (0.2 if left else 0.8)) + rng.randint(-40, 40), Y + H // 2 + rng.randint(-60, 60)
# The start tap.
xdo("mousemove", X + W // 2, Y + H // 2, "click", 1)
time.sleep(0.8)
replays = os.path.join(data, "replays", "last-game-single.qrp")
end = time.time() + 100
while time.time() < end and not os.path.exists(replays) and game.poll() is None:
    kind = rng.random()
    chain = []
    if kind < 0.3:  # two fingers drumming on one side's keys, as fast as hands go
        keys = ["a", "Left"] if rng.random() < 0.5 else ["d", "Right"]
        for i in range(rng.randint(6, 24)):
            k = keys[i % 2]
            hold = rng.uniform(0.025, 0.045)
            chain += ["keydown", k, "sleep", "%.3f" % hold, "keyup", k, "sleep", "%.3f" % max(0.0, rng.uniform(0.055, 0.075) - hold)]
    elif kind < 0.55:  # one finger tapping quickly with the mouse
        x, y = point(rng.random() < 0.5)
        chain += ["mousemove", x, y]
        for _ in range(rng.randint(3, 10)):
            hold = rng.uniform(0.03, 0.06)
            chain += ["mousedown", 1, "sleep", "%.3f" % hold, "mouseup", 1, "sleep", "%.3f" % rng.uniform(0.06, 0.09)]
    else:  # ordinary play: hold a side, let go
        k = rng.choice(["a", "d", "Left", "Right"])
        chain += ["keydown", k, "sleep", "%.3f" % rng.uniform(0.15, 0.6), "keyup", k, "sleep", "%.3f" % rng.uniform(0.12, 0.4)]
    xdo(*chain)
time.sleep(1.0)
game.terminate()
try:
    game.wait(5)
except subprocess.TimeoutExpired:
    game.kill()
xvfb.terminate()
print(data, os.path.exists(replays))
