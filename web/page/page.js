"use strict";
// The page around the program: it puts the files the program reads into the
// program's folder, starts the program when the start button is pressed
// (browsers let sound start only after such a press), sizes the canvas to
// the largest that fits, keeps fingers from scrolling or zooming the page,
// and says in words what went wrong when something did.
//
// Most of the content is the pictures and sounds of the four kinds of
// building, and the first building needs only its own: a kind's table comes
// when the program asks for it, and the others follow while the child plays.
//
// What the program asks of the page (Module.tamblo below) is written down
// once, in toolkit/web_page.h.

(() => {
  // The program's folder, where it finds its tables, assets/ and fonts/.
  const programDir = "/";
  const $ = (id) => document.getElementById(id);
  const stage = $("stage"), canvas = $("canvas");
  const startScreen = $("start-screen"), startButton = $("start");
  const againScreen = $("again-screen"), againButton = $("again");
  const message = $("message"), messageText = $("message-text"), messageOk = $("message-ok");
  const loading = $("loading"), startProgress = $("start-progress"), loadingProgress = $("loading-progress");
  const parameters = new URLSearchParams(location.search);
  // How long a download may go without a byte before it counts as failed;
  // ?fetch-timeout=SECONDS for the tests.
  const quiet = (Number(parameters.get("fetch-timeout")) || 20) * 1000;
  const { address, integrity, download } = self.tambloFetch;
  const files = new Map(self.tambloFiles.map((file) => [file.path, file]));

  // Words for the reader. `ok`: the game goes on once they are read; without
  // it the game has ended and the page offers to load it again.
  function say(text, { ok = false, again = true } = {}) {
    messageText.textContent = text;
    messageOk.hidden = !ok;
    message.hidden = false;
    if (ok) {
      messageOk.focus();
    } else {
      startScreen.hidden = true;
      loading.hidden = true;
      if (again) {
        canvas.hidden = true;
        againScreen.hidden = false;
        againButton.focus();
      }
    }
  }
  const boxUp = () => !message.hidden && !messageOk.hidden;
  function closeBox() {
    message.hidden = true;
    canvas.focus();
  }
  messageOk.addEventListener("click", closeBox);
  // While the box is up the keys are its own: the game, which takes every
  // key it sees, sees none, and Enter, Space or Escape closes the box.
  window.addEventListener("keydown", (event) => {
    if (!boxUp()) return;
    event.stopImmediatePropagation();
    if (event.key === "Enter" || event.key === " " || event.key === "Escape") {
      event.preventDefault();
      if (!event.repeat) closeBox();
    }
  }, true);
  for (const type of ["keyup", "keypress"]) {
    window.addEventListener(type, (event) => { if (boxUp()) event.stopImmediatePropagation(); }, true);
  }

  // What this browser lacks for the game, or null.
  function missingFeature() {
    if (typeof WebAssembly !== "object" || typeof WebAssembly.instantiate !== "function") {
      return "This browser cannot run WebAssembly, which Tamblo needs. " +
        "A recent Chrome, Edge, Firefox or Safari can.";
    }
    const probe = (kind) => {
      try { return !!document.createElement("canvas").getContext(kind); } catch (e) { return false; }
    };
    if (!probe("webgl") && !probe("2d")) {
      return "This browser cannot draw into a canvas, which Tamblo needs. " +
        "Check that graphics are not switched off in its settings.";
    }
    return null;
  }

  // The game's window takes the largest size of its shape that fits the
  // page, at any factor, placed on whole device pixels; its backing store is
  // that many device pixels, which the program draws itself at their real
  // resolution (canvasPixels below). On a screen taller than wide it fills
  // the width, and a picture beneath asks to turn the device.
  const GAME_WIDTH = 632, GAME_HEIGHT = 456;
  const turn = $("turn");
  let pixels = { width: GAME_WIDTH, height: GAME_HEIGHT, perInch: 96, changes: 0 };
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const across = Math.round(stage.clientWidth * ratio), down = Math.round(stage.clientHeight * ratio);
    const scale = Math.min(across / GAME_WIDTH, down / GAME_HEIGHT);
    const width = Math.max(1, Math.floor(GAME_WIDTH * scale)), height = Math.max(1, Math.floor(GAME_HEIGHT * scale));
    const upright = down > across;
    const left = Math.floor((across - width) / 2);
    const top = upright ? Math.floor((down - height) / 3) : Math.floor((down - height) / 2);
    Object.assign(canvas.style, {
      left: left / ratio + "px", top: top / ratio + "px", width: width / ratio + "px", height: height / ratio + "px",
    });
    turn.hidden = !upright;
    if (upright) {
      const below = down - (top + height);
      const side = Math.min(width * 0.5, below * 0.8);
      Object.assign(turn.style, {
        width: side / ratio + "px", left: (across - side) / 2 / ratio + "px",
        top: (top + height + (below - side * 2 / 3) / 2) / ratio + "px",
      });
    }
    if (width !== pixels.width || height !== pixels.height || 96 * ratio !== pixels.perInch) {
      pixels = { width, height, perInch: 96 * ratio, changes: pixels.changes + 1 };
    }
  }
  window.addEventListener("resize", fit);
  // A change of zoom or of screen changes the ratio, without a resize in some browsers.
  const watchRatio = () => {
    const query = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener("change", () => { fit(); watchRatio(); }, { once: true });
  };
  watchRatio();
  fit();
  // No long-press menu and no pinch over the game; a second finger does nothing.
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  for (const type of ["gesturestart", "gesturechange", "dblclick"]) {
    document.addEventListener(type, (event) => event.preventDefault(), { passive: false });
  }

  // F11 asks the browser for the whole screen, for the page, so the game
  // stays centred on its colour; the program never sees the key.
  window.addEventListener("keydown", (event) => {
    if (event.key !== "F11") return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen().catch(() => {});
    }
  }, true);

  // For the tests and benchmarks: when the press started the program, and
  // what became of the offline copy ("none" without a service worker,
  // "installing", "ready" or "failed").
  window.tamblo = { startedAt: null, offline: "none" };

  const problem = missingFeature();
  if (problem) {
    say(problem, { again: false });
    return;
  }

  // The program's last words on its error stream, for a fault it could not say itself.
  const errors = [];
  const lastWords = (otherwise) => (errors.length ? errors.slice(-3).join("\n") : otherwise);

  // How much of each file has come, from the worker's downloads and the
  // page's own, and the bars that show it for a set of files.
  const arrivedBytes = new Map();
  const bars = [];
  function arrived(path, bytes) {
    const file = files.get(path);
    if (!file) return;
    arrivedBytes.set(path, Math.max(arrivedBytes.get(path) || 0, Math.min(bytes, file.size)));
    for (const bar of bars) showProgress(bar);
  }
  function showProgress({ element, list, total }) {
    const done = list.reduce((sum, file) => sum + (arrivedBytes.get(file.path) || 0), 0);
    element.value = total ? done / total : 1;
    if (done >= total) element.hidden = true;
  }
  // A bar shown at once, or with `after` milliseconds later, until all has come.
  function watch(element, list, after = 0) {
    const bar = { element, list, total: list.reduce((sum, file) => sum + file.size, 0) };
    bars.splice(0, bars.length, ...bars.filter((other) => other.element !== element), bar);
    element.hidden = true;
    showProgress(bar);
    setTimeout(() => { element.hidden = element.value >= 1; }, after);
  }

  // The offline copy: the service worker fills a cache with what the first
  // puzzle needs, and the page adds each later table as it fetches it. On a
  // first visit the page waits for the worker's download rather than
  // downloading the same files itself.
  let ownCache = null;
  async function offlineCopy() {
    const workers = navigator.serviceWorker;
    workers.addEventListener("message", (event) => {
      if (event.data === "build?" && event.ports[0]) {
        event.ports[0].postMessage(self.tambloVersion);
      } else if (event.data && event.data.arriving) {
        for (const [path, bytes] of Object.entries(event.data.arriving)) arrived(path, bytes);
      }
    });
    workers.startMessages();
    // The worker deletes the caches of builds no open page runs.
    workers.addEventListener("controllerchange", () => workers.controller && workers.controller.postMessage("tidy"));
    const registration = await workers.register("sw.js");
    ownCache = "tamblo " + registration.scope + " " + self.tambloVersion;
    if (workers.controller) workers.controller.postMessage("tidy");
    const worker = registration.installing || registration.waiting;
    if (registration.active || !worker) {
      window.tamblo.offline = "ready";
      return registration;
    }
    window.tamblo.offline = "installing";
    const state = await new Promise((resolve) => {
      const settled = () => {
        if (worker.state === "activated" || worker.state === "redundant") resolve(worker.state);
      };
      worker.addEventListener("statechange", settled);
      settled();
    });
    if (state === "activated") {
      window.tamblo.offline = "ready";
      return registration;
    }
    window.tamblo.offline = "failed";
    console.warn("Tamblo: the offline copy could not be made; the game plays online.");
    return null;
  }
  const offlineReady = ("serviceWorker" in navigator && location.protocol !== "file:")
    ? Promise.race([offlineCopy().catch(() => { window.tamblo.offline = "failed"; return null; }),
                    new Promise((resolve) => setTimeout(resolve, 60000, null))])
    : Promise.resolve(null);

  // A later table's file kept in this build's own cache, so that it starts
  // offline once the build before it has gone. Only into a cache the worker
  // made whole: a cache without the program would not start offline. Out of
  // storage, the game just plays online.
  async function keep(url, bytes, type) {
    if (!ownCache) return;
    try {
      if (!(await caches.has(ownCache))) return;
      const cache = await caches.open(ownCache);
      if (!(await cache.match(url))) await cache.put(url, new Response(bytes, { headers: { "Content-Type": type } }));
    } catch (e) { /* not cached */ }
  }

  // A file's bytes, from whichever build's cache holds them, or else from the
  // server, checked against the file's digest. `kept`: put in this build's
  // cache too.
  async function get(file, kept, fresh = false) {
    await offlineReady;
    const url = address(file);
    if ("caches" in window) {
      const cached = await caches.match(url).catch(() => null);
      if (cached) {
        const type = cached.headers.get("Content-Type") || "application/octet-stream";
        const bytes = new Uint8Array(await cached.arrayBuffer());
        arrived(file.path, file.size);
        if (kept) await keep(url, bytes, type);
        return bytes;
      }
    }
    const { bytes, type } = await download(url, { sha256: file.sha256, quiet, fresh,
                                                  progress: (n) => arrived(file.path, n) });
    if (kept) await keep(url, bytes, type);
    return bytes;
  }

  // A file's bytes; null when the server has no such file, which is left out
  // so that the program says which of its files it misses, as on the desktop.
  async function load(file, fresh = false) {
    try {
      return { path: file.path, bytes: await get(file, !!file.table, fresh) };
    } catch (e) {
      if (e.status === 404) return null;
      throw e;
    }
  }

  let runtimeReady;
  const runtime = new Promise((resolve) => { runtimeReady = resolve; });
  async function place(loaded) {
    await runtime;
    const FS = Module.FS;
    for (const file of loaded) {
      if (!file) continue;
      const path = programDir + file.path;
      FS.mkdirTree(path.slice(0, path.lastIndexOf("/")) || "/");
      FS.writeFile(path, file.bytes);
    }
  }

  // The later tables: name -> { files, fetching (a promise), here, failure,
  // failed (whether a fetch of it has failed before) }.
  const tables = new Map();
  for (const file of files.values()) {
    if (!file.table) continue;
    if (!tables.has(file.table)) tables.set(file.table, { files: [], fetching: null, here: false, failure: null, failed: false });
    tables.get(file.table).files.push(file);
  }
  function fetchTable(name) {
    const table = tables.get(name);
    if (!table.fetching) {
      for (const file of table.files) arrivedBytes.delete(file.path);
      table.fetching = Promise.all(table.files.map((file) => load(file, table.failed))).then(place).catch((e) => {
        table.failed = true;
        table.failure = "The page could not fetch the " + name + " table (" + e.message +
          "). Check the connection; another building tries again.";
        console.warn(table.failure);
      }).then(() => { table.here = true; });
    }
    return table.fetching;
  }
  // The rest come one at a time once the first building is dealt, so its
  // picture and word are not kept waiting by files it does not need.
  let restStarted = false;
  function fetchTheRest() {
    if (restStarted) return;
    restStarted = true;
    setTimeout(async () => {
      for (const name of tables.keys()) await fetchTable(name);
    }, 500);
  }

  // The program's own messages, in a box of the page's: the game waits
  // until it is closed, as it waits for the desktop's.
  let note = "";
  window.Module = {
    canvas,
    thisProgram: programDir + "tamblo",
    print: (text) => console.log(text),
    printErr: (text) => { errors.push(text); console.warn(text); },
    onRuntimeInitialized: () => runtimeReady(),
    onAbort: (what) => say("Tamblo stopped: " + lastWords(String(what)) + "\nLoad the page again to play on."),
    // main returns once the game's frames are running; it returns a failure
    // only when the game could not start, after saying why.
    quit: (status, toThrow) => {
      if (status !== 0) {
        say(message.hidden ? lastWords("Tamblo could not start (" + status + ").") : messageText.textContent);
      }
      throw toThrow;
    },
    tamblo: {
      // The canvas's size in device pixels and their density; `changes`
      // counts the changes, so the program asks for the rest only then.
      canvasPixels: () => pixels,
      showMessage: (caption, text) => {
        say(caption + "\n\n" + text + (note ? "\n" + note : ""), { ok: true });
        note = "";
      },
      messageShowing: boxUp,
      // EXIT: another game is one press away.
      gameOver: () => {
        canvas.hidden = true;
        againScreen.hidden = false;
        againButton.focus();
      },
      tableArrived: (name) => {
        const table = tables.get(name);
        if (!table) return true;
        if (!table.here) return false;
        loading.hidden = true;
        fetchTheRest();
        if (table.failure) {
          // The program now says which files it misses; the next ask fetches again.
          note = table.failure;
          Object.assign(table, { fetching: null, here: false, failure: null });
        }
        return true;
      },
      requestTable: (name) => {
        const table = tables.get(name);
        if (!table) return;
        fetchTable(name);
        watch(loadingProgress, table.files, 400);
        setTimeout(() => { loading.hidden = table.here || !table.fetching; }, 400);
      },
    },
  };

  // What every building needs, before the start, so the press starts the game at once.
  const code = files.get("tamblo.wasm"), glue = files.get("tamblo.js");
  const everyBuilding = [...files.values()].filter((file) => file.program && !file.table);
  const early = Promise.all(everyBuilding.map(load))
    .then(place)
    .then(() => Module.FS.chdir(programDir));
  early.catch((e) => say("Tamblo could not load its files: " + e.message +
                         "\nCheck the connection and load the page again."));

  // The program's code comes through the cache too, so that the worker's
  // first download is the only one; its script must be this build's.
  const programFailed = (what) => say("Tamblo could not load its program (" + what + "). Load the page again to try again.");
  const program = get(code).then((bytes) => {
    Module.wasmBinary = bytes;
    return new Promise((resolve) => {
      const script = document.createElement("script");
      script.src = address(glue);
      script.integrity = integrity(glue.sha256);
      script.onload = () => {
        arrived(glue.path, glue.size);
        resolve();
      };
      script.onerror = () => programFailed("tamblo.js");
      document.body.appendChild(script);
    });
  }, (e) => programFailed(e.message));

  // On a slow network a first visit takes a while: the start screen shows
  // how much of what the first puzzle needs has come (not for the moment
  // the files take from the cache).
  watch(startProgress, [code, glue, ...everyBuilding], 300);

  let started = false;
  function start() {
    if (started) return;
    started = true;
    startButton.textContent = "Loading\u2026";
    startButton.disabled = true;
    // Sound may start only within the press itself: the context made here
    // is the one the sound library finds and plays through. At the desktop's
    // mixing rate the browser converts to the device's in its own audio
    // thread, and the game's frames do not.
    const AudioContext = window.AudioContext || window.webkitAudioContext;
    if (AudioContext && !(Module.SDL2 && Module.SDL2.audioContext)) {
      try {
        let context;
        try {
          context = new AudioContext({ sampleRate: 44100 });
        } catch (e) {
          context = new AudioContext();
        }
        context.resume().catch(() => {});
        Module.SDL2 = { audioContext: context };
      } catch (e) { /* the game plays on without sound */ }
    }
    early.then(() => {
      startScreen.hidden = true;
      window.tamblo.startedAt = performance.now();
      Module.callMain([]);
    }, () => {});
  }
  startButton.addEventListener("click", start);
  againButton.addEventListener("click", () => location.reload());
  startButton.focus();

  // A tab in the background stops the game's timer (the browser stops
  // drawing frames) and its sound, and both go on when it comes back.
  // The sound library resumes its audio at any key or click, which must not
  // wake a tab in the background.
  const guarded = new WeakSet();
  document.addEventListener("visibilitychange", () => {
    const context = Module.SDL2 && Module.SDL2.audioContext;
    if (!context) return;
    if (!guarded.has(context)) {
      guarded.add(context);
      context.addEventListener("statechange", () => {
        if (document.hidden && context.state === "running") context.suspend();
      });
    }
    if (document.hidden) context.suspend(); else context.resume();
  });
})();
