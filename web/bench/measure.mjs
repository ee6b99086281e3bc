// Benchmarks of the browser build in headless chromium (not tests: figures, no pass or fail).
// Run by tools/web-bench.sh, which starts the server and gives its address:
//   node measure.mjs http://127.0.0.1:PORT/ SHOTS_DIR
// Prints one JSON line per figure: the download as served, the load to the first frame with a
// cold cache, and frames a second with the game's milliseconds a frame at a phone's size (844x390
// CSS pixels at a device pixel ratio of 3, touch) and at 1600x1000 while the built-in player plays;
// saves screenshots (start overlay, both fingers held, results screen) at both sizes.
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const require = createRequire(new URL("../tests/", import.meta.url));
const puppeteer = require("puppeteer-core");
const [base, shots] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = (o) => console.log(JSON.stringify(o));

async function browser() {
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args,
    userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), "quillow-bench-")) });
}

const sizes = {
  phone: { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
  desktop: { width: 1600, height: 1000, deviceScaleFactor: 1 },
};

// Bytes as the server sends them (compressed), before the first frame and in all.
async function download(b) {
  const page = await b.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  const urls = new Map();
  cdp.on("Network.responseReceived", (e) => urls.set(e.requestId, e.response.url));
  const got = new Map();
  let firstFrame = null;
  cdp.on("Network.loadingFinished", (e) => {
    got.set(e.requestId, { bytes: e.encodedDataLength, beforeFirstFrame: firstFrame === null });
  });
  await page.setViewport(sizes.desktop);
  await page.goto(base);
  await page.waitForFunction("window.quillow && quillow.firstFrameMs !== undefined", { timeout: 60000 });
  firstFrame = await page.evaluate(() => quillow.firstFrameMs);
  await page.waitForFunction("Object.keys(Module.quillowArriving).length === 0", { timeout: 60000 });
  await sleep(500);
  let before = 0, all = 0;
  const files = [];
  for (const [id, g] of got) {
    all += g.bytes;
    if (g.beforeFirstFrame) before += g.bytes;
    files.push([urls.get(id) || id, g.bytes, g.beforeFirstFrame]);
  }
  out({ figure: "download", bytesBeforeFirstFrame: before, bytesInAll: all, loadToFirstFrameMs: firstFrame,
    files: files.map(([u, n, f]) => `${u.replace(base, "/")} ${n}${f ? "" : " (after)"}`) });
  await page.close();
}

// Cold loads to the first frame: a new browser (empty cache) each time.
async function coldLoads(n) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const b = await browser();
    const page = await b.newPage();
    await page.setViewport(sizes.desktop);
    await page.goto(base);
    await page.waitForFunction("window.quillow && quillow.firstFrameMs !== undefined", { timeout: 60000 });
    times.push(await page.evaluate(() => quillow.firstFrameMs));
    await b.close();
  }
  times.sort((a, b) => a - b);
  out({ figure: "coldLoadToFirstFrameMs", runs: times.map((t) => Math.round(t)), median: Math.round(times[n >> 1]) });
}

// CPU time (ms) each renderer process of a browser has used so far, on its main thread and in
// all: the kernel's count (/proc), which a loaded machine does not inflate as it does wall time.
const ticksPerSecond = 100;  // USER_HZ on Linux
function rendererCpu(browserPid) {
  const parentOf = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      parentOf.set(+d, +stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch { /* gone */ }
  }
  const mine = (pid) => { for (let p = pid; p > 1; p = parentOf.get(p)) if (p === browserPid) return true; return false; };
  const cpu = (file) => {
    const stat = fs.readFileSync(file, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (+f[11] + +f[12]) * 1000 / ticksPerSecond;  // utime + stime
  };
  const found = new Map();
  for (const pid of parentOf.keys()) {
    try {
      if (!mine(pid) || !fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      found.set(pid, { main: cpu(`/proc/${pid}/task/${pid}/stat`), all: cpu(`/proc/${pid}/stat`) });
    } catch { /* gone */ }
  }
  return found;
}

// Frames a second and the game's milliseconds a frame while the built-in player plays: the wall
// time of the page's frame callback, and the CPU time of the page's renderer (its main thread,
// where the game runs, and all its threads) over the same frames.
async function frames(name, seconds) {
  const b = await browser();
  const page = await b.newPage();
  await page.setViewport(sizes[name]);
  await page.goto(base + "?autoplay=1&seed=1700000000");
  await page.waitForFunction("window.quillow && quillow.firstFrameMs !== undefined", { timeout: 60000 });
  await sleep(8000);  // past the splash and into play
  const pid = b.process().pid;
  const c0 = rendererCpu(pid);
  const s0 = await page.evaluate(() => quillow.stats());
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const s1 = await page.evaluate(() => quillow.stats());
  const t1 = Date.now();
  const c1 = rendererCpu(pid);
  const frames = s1.frames - s0.frames;
  // The page's renderer is the one that worked: the busiest over the measured frames.
  let main = 0, all = 0;
  for (const [p, c] of c1) {
    const was = c0.get(p) || { main: 0, all: 0 };
    if (c.main - was.main > main) main = c.main - was.main, all = c.all - was.all;
  }
  out({ figure: "frames", size: name, renderer: await page.evaluate(() => quillow.renderer),
    fps: +(frames / ((t1 - t0) / 1000)).toFixed(1), animationFramesPerSecond: +((s1.ticks - s0.ticks) / ((t1 - t0) / 1000)).toFixed(1),
    gameMsPerFrame: +((s1.busyMs - s0.busyMs) / frames).toFixed(2),
    rendererMainCpuMsPerFrame: +(main / frames).toFixed(2), rendererCpuMsPerFrame: +(all / frames).toFixed(2) });
  await b.close();
}

// Start overlay, both fingers held, and the results screen.
async function screenshots(name) {
  const b = await browser();
  const page = await b.newPage();
  const size = sizes[name];
  await page.setViewport(size);
  await page.goto(base + "?trace=1");
  await page.waitForFunction("window.quillow && quillow.firstFrameMs !== undefined", { timeout: 60000 });
  const cdp = await page.createCDPSession();
  const touch = (type, points) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points });
  const W = size.width, H = size.height;
  await sleep(size.hasTouch ? 4500 : 1500);  // touch-first browsers open on the splash
  await page.screenshot({ path: path.join(shots, `${name}-start-overlay.png`) });
  if (size.hasTouch) {
    await touch("touchStart", [{ x: W / 2, y: H * 0.8, id: 0 }]);
    await sleep(80);
    await touch("touchEnd", []);
  } else {
    await page.mouse.click(W / 2, H * 0.8);
  }
  await sleep(2500);
  if (size.hasTouch) {
    await touch("touchStart", [{ x: W * 0.1, y: H * 0.5, id: 1 }, { x: W * 0.9, y: H * 0.5, id: 2 }]);
  } else {
    await page.keyboard.down("ArrowLeft");
    await page.keyboard.down("ArrowRight");
  }
  await sleep(700);
  await page.screenshot({ path: path.join(shots, `${name}-both-fingers.png`) });
  await sleep(3000);
  if (size.hasTouch) await touch("touchEnd", []);
  else { await page.keyboard.up("ArrowLeft"); await page.keyboard.up("ArrowRight"); }
  // The blocks go by until the last life, and the results screen has its rank from the server.
  await page.waitForFunction(() => /"name":"retry"/.test(quillow.trace() || ""), { timeout: 120000, polling: 1000 })
    .catch(() => {});
  await sleep(6000);
  await page.screenshot({ path: path.join(shots, `${name}-results.png`) });
  await b.close();
}

const what = (process.env.QUILLOW_BENCH || "download,cold,frames,shots").split(",");
const b = await browser();
if (what.includes("download")) await download(b);
await b.close();
if (what.includes("cold")) await coldLoads(5);
if (what.includes("frames")) for (const name of ["phone", "desktop"]) await frames(name, 10);
if (what.includes("shots") && shots) for (const name of ["phone", "desktop"]) await screenshots(name);
