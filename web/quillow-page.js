// The page around the game: starts it with the page's size and kind of browser, keeps the player's
// data folder in IndexedDB, fetches the music once the game shows, and offers the few things a
// game inside a browser needs from the page (full screen, the back gesture, the portrait hint).
//
// For tests and tools: window.quillow.stats() (frames run, milliseconds the game took, animation
// frames), window.quillow.firstFrameMs, window.quillow.platform, window.quillow.persisted() (a
// promise that settles once every save so far is in IndexedDB).
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var platforms = { Win: 1, Android: 1, "iPhone OS": 1 };
  // A browser whose only pointer is a finger plays as the phones do (splash, back key); any
  // browser with a mouse or touchpad plays as the desktop build. ?platform=... overrides it.
  var coarseOnly = matchMedia("(pointer: coarse)").matches && !matchMedia("(any-pointer: fine)").matches;
  var platform = platforms[params.get("platform")] ? params.get("platform") : coarseOnly ? "Android" : "Win";
  var touchFirst = platform !== "Win";
  var canvas = document.getElementById("canvas");
  var loading = document.getElementById("loading");
  var turn = document.getElementById("turn");
  var notice = document.getElementById("notice");
  var watchLink = document.getElementById("watch-link");
  var placeLink = document.getElementById("place-link");
  var errors = [], captures = [];
  var ready, finished;
  var readyPromise = new Promise(function (resolve) { ready = resolve; });
  var donePromise = new Promise(function (resolve) { finished = resolve; });

  function softwareWebGL() {
    try {
      var gl = document.createElement("canvas").getContext("webgl");
      if (!gl) return true;
      var info = gl.getExtension("WEBGL_debug_renderer_info");
      var name = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : "";
      var lose = gl.getExtension("WEBGL_lose_context");
      if (lose) lose.loseContext();
      return /swiftshader|llvmpipe|softpipe|software/i.test(name);
    } catch (e) { return false; }
  }

  // The device's size in pixels: the page at the device pixel ratio, in landscape.
  function deviceSize() {
    var ratio = render === "software" || render === "own" ? 1 : window.devicePixelRatio || 1;
    var w = Math.round(innerWidth * ratio), h = Math.round(innerHeight * ratio);
    return Math.max(w, h) + "x" + Math.min(w, h);
  }

  var render = params.get("render") || (softwareWebGL() ? "own" : "");
  // "own": no GPU behind WebGL, so the engine draws in memory itself (engine/display/web_gpu_devices.cpp).
  window.quillowNoGpu = render === "own";
  // Drawn in memory, every frame is opaque: an opaque canvas takes its rectangles for about half
  // what one that blends costs. The first to ask makes the context, so the page asks before SDL.
  if (render === "software" || render === "own") canvas.getContext("2d", { alpha: false });
  var args = ["--assets", "/assets", "--data-dir", "/data", "--settings", "/web/settings.json",
    "--platform", platform, "--device", params.get("device") || deviceSize()];
  if (params.get("seed")) args.push("--seed", params.get("seed"));
  // A shared link (/#watch=<record id>) opens that verified game in the replay viewer, fetched from
  // the server; ?watch-best=1 (the link beside the canvas) opens the player's own best game.
  var watch = location.hash.match(/^#watch=([A-Za-z0-9]{1,32})$/);
  var watchBest = params.get("watch-best") === "1";
  if (watch) args.push("--watch", watch[1]);
  else if (watchBest) args.push("--watch-best");
  if (params.get("autoplay") === "1") args.push("--autoplay");  // the built-in player (benchmarks)
  if (params.get("autoplay-pass")) args.push("--autoplay-pass", params.get("autoplay-pass"));
  // A scripted run, as on the command line: ?scenario=URL plays that script (with &headless=1 on
  // the virtual clock, inside the page), &profile=URL starts from that box, &run-ms=N stops it,
  // &screenshot=MS:NAME (repeatable) saves frames as /web/NAME. The trace goes to /web/trace.jsonl
  // for these runs and with &trace=1.
  var headless = params.get("headless") === "1";
  var scenario = params.get("scenario"), profileUrl = params.get("profile");
  if (headless) args.push("--headless");
  if (scenario) args.push("--script", "/web/scenario.txt");
  if (profileUrl) args.push("--profile", "/web/profile.json");
  if (params.get("run-ms")) args.push("--run-ms", params.get("run-ms"));
  params.getAll("screenshot").forEach(function (s) {
    var at = s.indexOf(":");
    args.push("--screenshot", s.slice(0, at) + ":/web/" + s.slice(at + 1).replace(/[^A-Za-z0-9._-]/g, "_"));
  });
  if (scenario || headless || params.get("trace") === "1") args.push("--trace", "/web/trace.jsonl");

  // Saves: one IndexedDB write at a time; one asked for while another runs follows it.
  var syncing = false, again = false, waiters = [];
  function persist() {
    if (syncing) { again = true; return; }
    syncing = true;
    FS.syncfs(false, function (err) {
      syncing = false;
      if (err) console.warn("quillow: saving to the browser's storage failed: " + err);
      if (again) { again = false; persist(); return; }
      showWatchLink();
      var w = waiters; waiters = [];
      w.forEach(function (fn) { fn(!err); });
    });
  }

  // The game's settings: the server's own (its app id and key), else the sample's; the server is
  // always the one that served the page.
  function fetchSettings() {
    function get(url) { return fetch(url, { cache: "no-store" }).then(function (r) { if (!r.ok) throw r.status; return r.json(); }); }
    return get("settings.json").catch(function () {
      return get("settings.sample.json").then(function (s) { s.serverAddress = ""; return s; });
    }).catch(function () { return {}; }).then(function (s) {
      if (!s.serverAddress) s.serverAddress = location.host;
      return s;
    });
  }

  var Module = (window.Module = {
    canvas: canvas,
    arguments: args,
    print: function (t) { console.log(t); },
    printErr: function (t) { errors.push(t); console.warn(t); },
    preRun: [function () {
      // ?render=software or ?render=opengles2 picks SDL's renderer. Otherwise WebGL draws, unless
      // the browser's WebGL is itself a software rasteriser (no GPU): SDL's software renderer then
      // costs far less than a rasteriser behind WebGL.
      if (render && render !== "own") ENV.SDL_RENDER_DRIVER = render;
      // Drawn in memory, frames go to the page at its own pixel size (SDL's window surface has no
      // high-density path).
      if (render === "software" || render === "own") ENV.SDL_VIDEO_HIGHDPI_DISABLED = "1";
      window.quillow.renderer = render || "opengles2";
      FS.mkdir("/data");
      FS.mount(IDBFS, {}, "/data");
      FS.mkdir("/web");
      addRunDependency("quillow-data");
      FS.syncfs(true, function (err) {
        if (err) console.warn("quillow: the browser's storage could not be read: " + err);
        showWatchLink();
        removeRunDependency("quillow-data");
      });
      addRunDependency("quillow-settings");
      fetchSettings().then(function (s) {
        FS.writeFile("/web/settings.json", JSON.stringify(s));
        showPlaceLink();
        removeRunDependency("quillow-settings");
      });
      [[scenario, "/web/scenario.txt"], [profileUrl, "/web/profile.json"]].forEach(function (f) {
        if (!f[0]) return;
        addRunDependency(f[1]);
        fetch(f[0], { cache: "no-store" }).then(function (r) { if (!r.ok) throw new Error(f[0] + ": " + r.status); return r.text(); })
          .then(function (t) { FS.writeFile(f[1], t); }, function (e) { console.warn("quillow: " + e.message); })
          .then(function () { removeRunDependency(f[1]); });
      });
    }],
    // After main: a headless run has ended; a window run has handed its loop to the browser.
    postRun: [function () { if (headless) finished(); }],
    quillowPersist: persist,
    onQuillowFrame: function (stats) {
      if (window.quillow.firstFrameMs === undefined && stats.frames > 0) {
        window.quillow.firstFrameMs = performance.now();  // from the start of the navigation
        loading.hidden = true;
        if (covered) Module._quillow_page_covered(1);  // opened upright: the game waits under the cover
        ready();
        fetchSounds();
      }
      if (captures.length && stats.frames > 0) {
        // Read in the same task as the frame's drawing, while the canvas still holds it.
        var png = canvas.toDataURL("image/png");
        captures.splice(0).forEach(function (fn) { fn(png); });
      }
    },
  });

  // The sounds come after the first frame, in the background, two at a time (effects first): each
  // replaces its stand-in, and the game takes it from there (engine/audio/arriving.h).
  var sounds = window.quillowSounds || [];
  var arriving = {};
  sounds.forEach(function (f) { arriving[f] = 1; });
  Module.quillowArriving = arriving;
  function fetchSounds() {
    var queue = sounds.slice();
    function next() {
      var f = queue.shift();
      if (!f) return;
      fetch("audio/" + f).then(function (r) {
        if (!r.ok) throw new Error(r.status);
        return r.arrayBuffer();
      }).then(function (b) {
        FS.writeFile("/assets/audio/" + f, new Uint8Array(b));
        delete arriving[f];
        Module.ccall("quillow_sound_arrived", null, ["string"], [f]);
      }).catch(function (e) {
        console.warn("quillow: could not fetch the sound " + f + " (" + e.message + ")");
      }).then(next);
    }
    next();
    next();
  }

  // Portrait on a phone: the hint over the game until it is turned. The game under it stands as
  // under a hidden page, and goes on when the phone is turned back.
  var covered = false;
  function orientation() {
    covered = touchFirst && innerHeight > innerWidth;
    turn.hidden = !covered;
    if (Module._quillow_page_covered && window.quillow && window.quillow.firstFrameMs !== undefined)
      Module._quillow_page_covered(covered ? 1 : 0);
  }
  addEventListener("resize", orientation);
  orientation();

  // "Watch your best game": offered once the saves hold a best game of the mode the player has
  // chosen (the game keeps it as replays/best-<mode>.qrp); while watching, the way back instead.
  function showWatchLink() {
    if (watch || watchBest) {
      watchLink.textContent = "Back to the game";
      watchLink.href = location.pathname + location.search.replace(/([?&])watch-best=1(&|$)/, "$1").replace(/[?&]$/, "");
      watchLink.hidden = false;
      return;
    }
    var mode = "game-single";
    try {
      var profile = JSON.parse(text("/data/scores.json") || "{}");
      if (typeof profile.currentGameMode === "string" && /^[A-Za-z0-9-]+$/.test(profile.currentGameMode)) mode = profile.currentGameMode;
    } catch (e) {}
    var best = false;
    try { best = FS.stat("/data/replays/best-" + mode + ".qrp").size > 0; } catch (e) {}
    var q = new URLSearchParams(location.search);
    q.set("watch-best", "1");
    watchLink.href = location.pathname + "?" + q.toString();
    watchLink.hidden = !best;
    showPlaceLink();
  }

  // "Watch the best game in <place>": the best verified game of the player's city (or country,
  // where the record has no city), asked of the server once the profile knows the place.
  var placeAsked = "";
  function showPlaceLink() {
    if (watch || watchBest) return;
    var profile = {}, s = {};
    try { profile = JSON.parse(text("/data/scores.json") || "{}"); } catch (e) {}
    try { s = JSON.parse(text("/web/settings.json") || "null"); } catch (e) {}
    var place = profile.myLocation;
    if (!s || typeof place !== "string" || !place || place.length > 200) return;
    var scope = profile.noCity === true ? "country" : "city";
    var cls = profile.currentGameMode === "game-multi" ? "ScoreMulti" : "Score";
    var ask = scope + "=" + encodeURIComponent(place) + "&class=" + cls + "&limit=1";
    if (ask === placeAsked) return;
    placeAsked = ask;
    fetch("/1/code/top?" + ask, {
      cache: "no-store", headers: { "X-Halvern-APP-ID": s.appId || "", "X-Halvern-API-KEY": s.apiKey || "" },
    }).then(function (r) { return r.ok ? r.json() : {}; }).then(function (j) {
      var best = j && Array.isArray(j.result) && j.result[0];
      if (!best || !/^[A-Za-z0-9]{1,32}$/.test(best.objectId || "")) return;
      placeLink.textContent = "Watch the best game in " + place;
      placeLink.href = location.pathname + location.search + "#watch=" + best.objectId;
      placeLink.hidden = false;
    }).catch(function () { placeAsked = ""; });
  }

  // Another game's link opened in this page: that game, from the start.
  addEventListener("hashchange", function () {
    if (/^#watch=[A-Za-z0-9]{1,32}$/.test(location.hash)) location.reload();
  });

  // The first tap asks for full screen (and landscape) where the browser allows it.
  var askedFullScreen = false;
  function firstTap() {
    if (askedFullScreen || !touchFirst) return;
    askedFullScreen = true;
    var el = document.documentElement;
    var ask = el.requestFullscreen || el.webkitRequestFullscreen;
    if (!ask) return;
    Promise.resolve(ask.call(el, { navigationUI: "hide" })).then(function () {
      if (screen.orientation && screen.orientation.lock) return screen.orientation.lock("landscape");
    }).catch(function () {});
  }
  addEventListener("pointerdown", firstTap, true);
  addEventListener("touchend", firstTap, true);

  // The back gesture (and a phone's Back key) is the game's back key on a touch-first browser.
  if (touchFirst && history.pushState) {
    history.pushState({ quillow: 1 }, "");
    addEventListener("popstate", function () {
      history.pushState({ quillow: 1 }, "");
      if (Module._quillow_back_key) Module._quillow_back_key();
    });
  }

  // Nothing of the page's own over the game: no menu, no zoom, no scrolling, no selection.
  ["contextmenu", "gesturestart", "gesturechange", "dblclick", "selectstart"].forEach(function (type) {
    addEventListener(type, function (e) { e.preventDefault(); }, { passive: false });
  });
  addEventListener("wheel", function (e) { if (e.ctrlKey) e.preventDefault(); }, { passive: false });
  addEventListener("touchmove", function (e) { e.preventDefault(); }, { passive: false });
  // A page being closed or put away: whatever is still to be written goes now.
  addEventListener("pagehide", function () { if (window.FS) persist(); });

  function showNotice(text, ms) {
    notice.textContent = text;
    notice.hidden = false;
    clearTimeout(showNotice.timer);
    showNotice.timer = setTimeout(function () { notice.hidden = true; }, ms || 2200);
  }

  function text(path) {
    try { return FS.readFile(path, { encoding: "utf8" }); } catch (e) { return null; }
  }

  // The nearest city of a position, from the server that served the page: {city, country}, or {}
  // without an answer (the game then makes the record without a city).
  function nearestCity(latitude, longitude) {
    var s = {};
    try { s = JSON.parse(text("/web/settings.json") || "{}"); } catch (e) {}
    var control = new AbortController();
    setTimeout(function () { control.abort(); }, 10000);
    return fetch("/1/code/nearestCity", {
      method: "POST", cache: "no-store", signal: control.signal,
      headers: { "Content-Type": "application/json", "X-Halvern-APP-ID": s.appId || "", "X-Halvern-API-KEY": s.apiKey || "" },
      body: JSON.stringify({ latitude: latitude, longitude: longitude }),
    }).then(function (r) { return r.ok ? r.json() : {}; }).then(function (j) {
      var r = (j && j.result) || {};
      return typeof r.city === "string" && r.city ? { city: r.city, country: r.country || "" } : {};
    }).catch(function () { return {}; });
  }

  window.quillow = {
    nearestCity: nearestCity,
    platform: platform,
    touchFirst: touchFirst,
    firstFrameMs: undefined,
    ready: readyPromise,  // the first frame of a window run has been drawn
    done: donePromise,    // a headless run has ended
    errors: errors,       // what the game said on stderr
    stats: function () { return Module.quillowStats || null; },
    trace: function () { return text("/web/trace.jsonl"); },
    profile: function () { return text("/data/scores.json"); },
    // A file of the game's, as base64 (screenshots: "/web/NAME"), or null.
    file: function (path) {
      try {
        var b = FS.readFile(path), s = "";
        for (var i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
        return btoa(s);
      } catch (e) { return null; }
    },
    // The next frame drawn, as a PNG data URL.
    capture: function () { return new Promise(function (resolve) { captures.push(resolve); }); },
    persisted: function () {
      return new Promise(function (resolve) { if (!syncing) resolve(true); else waiters.push(resolve); });
    },
    notice: showNotice,
  };
})();
