// Plays the browser build in headless chromium as a child would, and checks
// what the page shows and sounds against the desktop program on the same seed;
// then the same game in headless firefox.
//
//   node tests/web/test_web.mjs BUILD_WEB DESKTOP_TAMBLO OUTPUT_DIR
//
// The start button pressed, the splash waited out, a wrong block and then the
// right ones of the first puzzle clicked, a puzzle played with keys alone;
// the canvas at scale 1 beside the desktop's picture of the same puzzle;
// sound at the cues; the game again with the server gone; a damaged or
// missing table, a table whose download fails or stalls, a new build taking
// over from an old one, and a browser without WebAssembly or canvas, told on
// the page.
import { execFileSync, spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { canvasBox, clickLogical, GAME, launch, open, pageAt, serve, sleep, traceLength, waitEvent } from "./harness.mjs";

const SEED = 20261211;
// The middle of the EXIT sign, in the window's logical pixels.
const EXIT_SIGN = { x: 576, y: 375 };
// The table of each kind of building, by the trace's kind number.
const KIND_TABLES = ["", "Blend", "SVowel", "LVowel", "Conson"];
// The screens of the devices children play on, in CSS pixels; `play`: a
// puzzle is played there by touch; `sharp`: its text is looked at closely;
// `resize`: the browser's window changes size.
const DEVICES = [
  { name: "tablet", width: 1024, height: 768, ratio: 2, touch: true, play: true, sharp: true },
  { name: "Chromebook", width: 1366, height: 768, ratio: 1, touch: false, resize: true },
  { name: "laptop at 125 %", width: 1536, height: 864, ratio: 1.25, touch: false, sharp: true },
  { name: "phone sideways", width: 740, height: 360, ratio: 3, touch: true, play: true },
  { name: "phone upright", width: 360, height: 740, ratio: 3, touch: true },
];
// The scene settles this long after a puzzle is dealt (the crane comes to rest).
const SETTLE_MS = 3000;
const REST_AFTER_WRONG_MS = 3500, REST_AFTER_PLACED_MS = 2200;

const [siteArg, desktopArg, outArg] = process.argv.slice(2);
if (!siteArg || !desktopArg || !outArg) {
  console.error("usage: node tests/web/test_web.mjs BUILD_WEB DESKTOP_TAMBLO OUTPUT_DIR");
  process.exit(64);
}
const site = resolve(siteArg), desktop = resolve(desktopArg), out = resolve(outArg);
mkdirSync(out, { recursive: true });

const failures = [];
const check = (ok, text) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${text}`);
  if (!ok) failures.push(text);
};

// The site's list of files (files.js) as the page reads it.
function filesOf(folder) {
  const scope = { self: {} };
  vm.runInNewContext(readFileSync(join(folder, "files.js"), "utf8"), scope);
  return { version: scope.self.tambloVersion, files: scope.self.tambloFiles };
}

// Another build of the site: a copy of it changed by `change(folder)`, with
// its list of files written anew as the build writes it.
const source = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const scratch = mkdtempSync(join(tmpdir(), "tamblo-builds-"));
function otherBuild(name, from, change) {
  const folder = join(scratch, name);
  cpSync(from, folder, { recursive: true, filter: (path) => basename(path) !== ".build" });
  change(folder);
  const later = [...new Set(filesOf(from).files.filter((f) => f.table).map((f) => f.table))].join(",");
  execFileSync("cmake", [`-DSITE=${folder}`, `-DPAGE=${source}/web/page/index.html`,
                         `-DTEMPLATE=${source}/web/sw.js.in`, `-DLATER_TABLES=${later}`,
                         "-P", `${source}/web/site_files.cmake`]);
  return folder;
}

// A byte of a file changed, or the file cut short.
function alter(path, { cutTo } = {}) {
  const bytes = readFileSync(path);
  if (cutTo !== undefined) return writeFileSync(path, bytes.subarray(0, cutTo));
  bytes[bytes.length >> 1] ^= 0x01;
  writeFileSync(path, bytes);
}

// The box's words once it is up; "" when none comes within `seconds`.
function boxText(page, seconds = 30) {
  return page.waitForFunction(() => {
    const m = document.getElementById("message");
    return !m.hidden && document.getElementById("message-text").textContent;
  }, { timeout: seconds * 1000, polling: 50 }).then((h) => h.jsonValue(), () => "");
}

// After Next: the next puzzle dealt, or the box's words if one comes first.
function puzzleOrBox(page, since, seconds = 40) {
  return page.waitForFunction((since) => {
    for (let i = since; i < window.__trace.length; i++) {
      if (window.__trace[i].event === "puzzle") return { puzzle: window.__trace[i] };
    }
    const m = document.getElementById("message");
    return !m.hidden && { box: document.getElementById("message-text").textContent };
  }, { timeout: seconds * 1000, polling: 50 }, since).then((h) => h.jsonValue(), () => ({}));
}

// Every file of the page's build in the caches (waited for while the later
// tables come); answers what is still missing.
function waitCached(page) {
  return page.evaluate(async () => {
    const list = document.querySelector("script[src^='files.js']").getAttribute("src");
    const urls = ["./", list, ...self.tambloFiles.map((f) => self.tambloFetch.address(f))];
    let missing = urls;
    for (let i = 0; i < 600 && missing.length; i++) {
      await new Promise((r) => setTimeout(r, 100));
      const held = await Promise.all(missing.map((u) => caches.match(new URL(u, location.href).href, { ignoreSearch: u === "./" })));
      missing = missing.filter((u, k) => !held[k]);
    }
    return { files: urls.length, missing };
  });
}

// The SHA-256 of each file the page gave the program, and of its code.
function programDigests(page) {
  return page.evaluate(async () => {
    const hex = async (bytes) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)),
                                            (b) => b.toString(16).padStart(2, "0")).join("");
    const digests = { "tamblo.wasm": await hex(Module.wasmBinary) };
    for (const file of self.tambloFiles) {
      if (!file.program) continue;
      try {
        digests[file.path] = await hex(Module.FS.readFile("/" + file.path));
      } catch (e) { /* not fetched yet */ }
    }
    return { version: self.tambloVersion, digests };
  });
}

// The files of `got` whose bytes are not the build's.
function notOf(build, got) {
  const want = new Map(build.files.map((f) => [f.path, f.sha256]));
  return Object.entries(got.digests).filter(([path, sum]) => want.get(path) !== sum).map(([path]) => path);
}

// The page's service worker registration once no build is installing.
function settleWorker(page) {
  return page.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    if (!registration) return "none";
    await registration.update().catch(() => {});
    for (let i = 0; i < 600 && (registration.installing || registration.waiting ||
                                (registration.active && registration.active.state === "activating")); i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    return registration.active ? registration.active.state : "none";
  });
}


async function pressStart(page) {
  await page.waitForSelector("#start:not([disabled])");
  const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
  check(focused === "start", "the start control is a focused button, reachable by keyboard");
  await page.click("#start");
}

const centre = (b) => [b.x + Math.floor(b.w / 2), b.y + Math.floor(b.h / 2)];

// How the text in the game's logical rectangle `box` was drawn: along each
// row and each column of its device pixels, the runs of pixels between
// background and ink (partly covered by a glyph). Text rasterised at the
// screen's size has runs of one pixel, or two on a curve; text drawn
// smaller and magnified has runs as long as the magnification, or no partly
// covered pixels at all.
function sharpness(page, box) {
  return page.evaluate((box, gameWidth) => {
    const canvas = document.getElementById("canvas");
    const scale = canvas.width / gameWidth;
    const x = Math.floor(box.x * scale), y = Math.floor(box.y * scale);
    const w = Math.ceil(box.w * scale), h = Math.ceil(box.h * scale);
    const data = canvas.getContext("2d").getImageData(x, y, w, h).data;
    const lum = new Float32Array(w * h);
    for (let i = 0; i < w * h; i++) lum[i] = 0.299 * data[4 * i] + 0.587 * data[4 * i + 1] + 0.114 * data[4 * i + 2];
    const lo = Math.min(...lum), hi = Math.max(...lum);
    const partly = (v) => v > lo + 0.1 * (hi - lo) && v < hi - 0.1 * (hi - lo);
    const runs = [];
    let partial = 0;
    const walk = (count, at) => {
      let run = 0;
      for (let i = 0; i <= count; i++) {
        if (i < count && partly(lum[at(i)])) {
          run++;
        } else if (run) {
          runs.push(run);
          partial += run;
          run = 0;
        }
      }
    };
    for (let r = 0; r < h; r++) walk(w, (i) => r * w + i);
    for (let c = 0; c < w; c++) walk(h, (i) => i * w + c);
    runs.sort((a, b) => a - b);
    return { scale, partial: partial / 2, median: runs.length ? runs[runs.length >> 1] : 0 };
  }, box, GAME.width);
}

// A finger's tap at the game's logical point x, y.
async function tapLogical(page, x, y) {
  const at = await pageAt(page, x, y);
  await page.touchscreen.tap(at.x, at.y);
}

// Logical pixels that make `mm` millimetres on the page (96 CSS pixels an inch).
async function millimetres(page, mm) {
  return (mm * 96 / 25.4) / (await canvasBox(page)).scale;
}

// One puzzle: the first wrong block, then the right ones; by "pointer", by
// "keys" or by "touch" (the first right block tapped 2 mm below its edge, a
// near miss). Answers the floor event (null when the puzzle did not get
// there), the word as the last block left it, and whether the wrong block
// was refused.
async function solve(page, puzzle, how) {
  const wrong = puzzle.blocks.filter((b) => !b.right);
  const right = puzzle.blocks.filter((b) => b.right);
  const result = { floor: null, shown: "", refused: wrong.length === 0 };
  const choose = async (block, nearMiss = false) => {
    if (how === "touch") {
      const [x, y] = centre(block);
      await tapLogical(page, x, nearMiss ? block.y + block.h + await millimetres(page, 2) : y);
    } else {
      await clickLogical(page, ...centre(block));
    }
  };
  try {
    if (wrong.length) {
      const since = await traceLength(page);
      if (how === "keys") {
        for (let i = 0; i <= puzzle.blocks.indexOf(wrong[0]); i++) await page.keyboard.press("ArrowRight");
        await page.keyboard.press("Enter");
      } else {
        await choose(wrong[0]);
      }
      await waitEvent(page, "wrong", since, { text: wrong[0].text });
      result.refused = true;
      await sleep(REST_AFTER_WRONG_MS);
    }
    let last = 0;
    for (const block of right) {
      const since = await traceLength(page);
      if (how === "keys") {
        for (const letter of block.text) await page.keyboard.press(letter);
      } else {
        await choose(block, block === right[0]);
      }
      const placed = await waitEvent(page, "placed", since, { text: block.text });
      last = placed.index;
      result.shown = placed.event.shown;
      if (placed.event.shown !== puzzle.word) await sleep(REST_AFTER_PLACED_MS);
    }
    result.floor = await waitEvent(page, "floor", last);
  } catch (e) {
    console.log(`     the puzzle "${puzzle.word}" stopped: ${e.message}`);
  }
  result.ok = !!result.floor && result.refused && result.shown === puzzle.word;
  return result;
}

// The desktop program on the same seed at scale 1, its first puzzle after
// the same wait, under a private X server.
async function desktopShot(path) {
  if (!existsSync(desktop)) throw new Error(`no program at ${desktop}`);
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                     { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((res) => xvfb.stdio[3].once("data", (d) => res(d.toString().trim())));
  const trace = join(out, "desktop-trace.jsonl");
  rmSync(trace, { force: true });
  const env = { ...process.env, DISPLAY: `:${display}`, SDL_AUDIODRIVER: "dummy",
                TAMBLO_SEED: String(SEED), TAMBLO_TRACE: trace };
  delete env.SDL_VIDEODRIVER;
  const game = spawn(desktop, ["--scale", "1"], { env, stdio: "ignore" });
  try {
    for (let i = 0; i < 600 && !(existsSync(trace) && readFileSync(trace, "utf8").includes("\"puzzle\"")); i++) {
      await sleep(100);
    }
    await sleep(SETTLE_MS);
    const win = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Tamblo$"],
                             { env }).toString().split("\n")[0];
    execFileSync("import", ["-window", win, path], { env });
    return readFileSync(trace, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
      .find((e) => e.event === "puzzle");
  } finally {
    game.kill();
    xvfb.kill();
  }
}

// Pixels that differ between two pictures of the same size, the box around
// them and the largest difference in any channel, in levels of 255; count is
// NaN when they cannot be compared (a file missing, sizes apart, a metric
// that is no number).
function compare(a, b, diff) {
  const size = (p) => execFileSync("identify", ["-format", "%w %h", p]).toString();
  try {
    if (size(a) !== size(b)) return { count: NaN, box: `sizes ${size(a)} and ${size(b)}`, levels: NaN };
  } catch (e) {
    return { count: NaN, box: "a picture is missing", levels: NaN };
  }
  let metric;
  try {
    metric = execFileSync("compare", ["-metric", "AE", a, b, diff], { stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    metric = e.stderr;  // compare exits 1 when the pictures differ
  }
  // ImageMagick writes the metric to the error stream: a count, perhaps in
  // exponent form, perhaps followed by a fraction in brackets.
  const text = metric.toString().trim();
  const count = /^\d+(\.\d+)?(e[+-]?\d+)?(\s|\(|$)/i.test(text) ? Math.round(parseFloat(text)) : NaN;
  let box = Number.isNaN(count) ? `no metric: ${text.slice(0, 80)}` : "", levels = 0;
  if (count > 0) {
    box = execFileSync("convert", [a, b, "-compose", "difference", "-composite", "-threshold", "0",
                                   "-format", "%@", "info:"]).toString();
    levels = Math.round(parseFloat(execFileSync("convert", [a, b, "-compose", "difference", "-composite",
                                                            "-format", "%[fx:maxima*255]", "info:"]).toString()));
  }
  return { count, box, levels };
}

// A copy of picture `from` with each rectangle painted over in one colour.
function masked(from, rects, to) {
  const draws = rects.flatMap((r) => ["-draw", `rectangle ${r.x},${r.y} ${r.x + r.w - 1},${r.y + r.h - 1}`]);
  execFileSync("convert", [from, "-fill", "#ff00ff", ...draws, to]);
  return to;
}

// Sound: the tap's level near each cue, against the loudest heard.
async function heardCues(page) {
  const { levels, trace, rate } = await page.evaluate(() => ({ levels: window.__levels, trace: window.__trace,
                                                               rate: Module.SDL2.audioContext.sampleRate }));
  const loud = Math.max(0, ...levels.map((l) => l[1]));
  const cues = trace.filter((e) => e.event === "cue");
  const heard = cues.filter((c) => levels.some(([t, v]) => t >= c._at - 100 && t <= c._at + 500 && v > loud / 30));
  return {
    ok: loud > 0.01 && cues.length > 0 && heard.length >= 0.9 * cues.length,
    text: `sound at ${heard.length} of ${cues.length} cues (loudest level ${loud.toFixed(3)}, ` +
          `audio ${levels.length ? levels[levels.length - 1][2] : "never opened"} at ${rate} Hz)`,
  };
}

async function main() {
  const server = await serve(site);
  const browser = await launch();
  try {
    // The game, played, in a page of the game's own size, so its canvas
    // compares with the desktop's window at scale 1.
    const page = await open(browser, `${server.origin}/?seed=${SEED}&trace=1`, { viewport: GAME });
    await pressStart(page);
    const { index: first, event: puzzle } = await waitEvent(page, "puzzle", 0);
    const fetchedFirst = server.requests.map((r) => r.path);
    const firstTable = KIND_TABLES[puzzle.kind];
    const others = fetchedFirst.filter((p) => /^[A-Za-z]+\.(DAT|IDX|BLB)$/.test(p) &&
                                              KIND_TABLES.includes(p.split(".")[0]) && !p.startsWith(firstTable + "."));
    check(fetchedFirst.includes(firstTable + ".BLB") && others.length === 0,
          `the first puzzle (a ${firstTable} building) fetched its own table and no other kind's${others.length ? ": " + others.join(", ") : ""}`);
    await sleep(SETTLE_MS);
    const box = await canvasBox(page);
    check(box.width === GAME.width && box.height === GAME.height && box.scale === 1,
          `in a page of its own size the canvas is 632 x 456 at scale 1 (${box.width} x ${box.height} at ${box.scale})`);
    const canvas = await page.$("#canvas");
    await canvas.screenshot({ path: join(out, "web-puzzle.png") });
    await page.screenshot({ path: join(out, "web-page.png") });

    const desktopPuzzle = await desktopShot(join(out, "desktop-puzzle.png")).catch((e) => {
      console.log(`the desktop program did not show its puzzle: ${e.message}`);
      return null;
    });
    check(desktopPuzzle && desktopPuzzle.word === puzzle.word,
          `the desktop deals the same first puzzle on seed ${SEED} (${desktopPuzzle && desktopPuzzle.word} / ${puzzle.word})`);
    // Text is rasterised by each platform's own font engine: its rectangles
    // (the shown word's and each block's, from the trace) are compared apart.
    if (desktopPuzzle) {
      const webShot = join(out, "web-puzzle.png"), deskShot = join(out, "desktop-puzzle.png");
      const text = [puzzle.shown_box, ...puzzle.blocks];
      const all = compare(webShot, deskShot, join(out, "puzzle-diff.png"));
      const rest = compare(masked(webShot, text, join(out, "web-puzzle-notext.png")),
                           masked(deskShot, text, join(out, "desktop-puzzle-notext.png")),
                           join(out, "puzzle-notext-diff.png"));
      // The artwork is rasterised from SVG by the same code, but the two
      // platforms' maths libraries may round an edge pixel apart by a level.
      check(Number.isFinite(rest.count) && Number.isFinite(all.count) && (rest.count === 0 || rest.levels <= 1),
            `the canvas equals the desktop's picture outside the text: ${rest.count} pixels differ` +
            (rest.count > 0 ? `, by at most ${rest.levels} level${rest.levels === 1 ? "" : "s"} of 255, within ${rest.box}` : "") +
            (Number.isNaN(rest.count) || Number.isNaN(all.count) ? ` (${rest.box || all.box})` : ""));
      console.log(`     inside the text's ${text.length} rectangles ${all.count - rest.count} pixels differ ` +
                  `(glyph edges${all.box ? ", all within " + all.box : ""})`);
    }

    const played = await solve(page, puzzle, "pointer");
    check(played.ok, `first puzzle "${puzzle.word}" played with the pointer, a wrong block first ` +
                     `(refused: ${played.refused}, word made: "${played.shown}", floor: ${!!played.floor})`);
    await page.screenshot({ path: join(out, "web-floor1.png") });
    const next = await waitEvent(page, "puzzle", played.floor ? played.floor.index : 0);
    await sleep(SETTLE_MS);
    const byKeys = await solve(page, next.event, "keys");
    check(byKeys.ok, `second puzzle "${next.event.word}" played with keys alone ` +
                     `(refused: ${byKeys.refused}, word made: "${byKeys.shown}", floor: ${!!byKeys.floor})`);
    await sleep(SETTLE_MS);
    await page.screenshot({ path: join(out, "web-floor2.png") });

    const sound = await heardCues(page);
    check(sound.ok, sound.text);
    check(page.problems.length === 0, `no console errors or outside requests${page.problems.length ? ": " + page.problems.join("; ") : ""}`);

    // F11 is the browser's full screen, for the whole page, and back.
    await page.keyboard.press("F11");
    const full = await page.waitForFunction(() => document.fullscreenElement === document.documentElement,
                                            { timeout: 5000 }).then(() => true, () => false);
    await page.keyboard.press("F11");
    const back = await page.waitForFunction(() => document.fullscreenElement === null,
                                            { timeout: 5000 }).then(() => true, () => false);
    check(full && back, `F11 asks the browser for full screen and F11 again leaves it (${full}, ${back})`);

    // EXIT ends the game and leaves a Play again button, which loads it again.
    await sleep(500);
    await clickLogical(page, EXIT_SIGN.x, EXIT_SIGN.y);
    const over = await page.waitForSelector("#again-screen:not([hidden])", { timeout: 10000 }).then(() => true, () => false);
    const focusedAgain = await page.evaluate(() => document.activeElement && document.activeElement.id);
    await page.click("#again");
    const reloaded = await page.waitForSelector("#start:not([disabled])", { timeout: 30000 }).then(() => true, () => false);
    check(over && focusedAgain === "again" && reloaded,
          `EXIT leaves a focused Play again button (${over}, ${focusedAgain}), which loads the game again (${reloaded})`);

    // Offline: once the service worker holds every file, the server goes.
    const cached = await waitCached(page);
    check(cached.missing.length === 0, `one visit caches all ${cached.files} files of the site` +
                                       (cached.missing.length ? `; not: ${cached.missing.join(", ")}` : ""));
    await server.stop();
    await page.setOfflineMode(true);
    await page.reload({ waitUntil: "load" });
    await pressStart(page);
    const offline = await waitEvent(page, "puzzle", 0).catch(() => null);
    check(!!offline, "with the server gone, a reload starts the game from the offline cache");
    await page.screenshot({ path: join(out, "web-offline.png") });
    await page.close();

    // A tab put in the background: no frames and no sound while it is away,
    // the game going on where it stopped when it is back.
    {
      const plain = await serve(site);
      const p = await open(browser, `${plain.origin}/?seed=${SEED}&trace=1`);
      await pressStart(p);
      const { event } = await waitEvent(p, "puzzle", 0);
      await sleep(SETTLE_MS);
      const other = await browser.newPage();
      await other.bringToFront();
      await sleep(500);
      const since = await traceLength(p);
      for (const letter of event.blocks.find((b) => b.right).text) await p.keyboard.press(letter);
      await sleep(3000);
      const away = await p.evaluate((n) => ({ state: document.visibilityState, events: window.__trace.length - n,
                                              audio: Module.SDL2.audioContext.state }), since);
      await p.bringToFront();
      const back = await waitEvent(p, "cue", since, {}, 10).then(() => true, () => false);
      const audio = await p.evaluate(() => Module.SDL2.audioContext.state);
      check(away.state === "hidden" && away.events === 0 && away.audio === "suspended" && back && audio === "running",
            `in the background the game stands still and silent (${away.events} events, audio ${away.audio}); ` +
            `in front again the crane goes on (audio ${audio})`);
      await other.close();
      await p.close();
      await plain.stop();
    }

    // Storage too small for the offline cache: the game plays online, and
    // no half cache is left to start from.
    {
      const plain = await serve(site);
      const context = await browser.createBrowserContext();
      const p = await open(browser, `${plain.origin}/?seed=${SEED}&trace=1`, {
        context,
        setup: async (page) => {
          const cdp = await page.createCDPSession();
          await cdp.send("Storage.overrideQuotaForOrigin", { origin: plain.origin, quotaSize: 1000000 });
        },
      });
      await pressStart(p);
      const played = await waitEvent(p, "puzzle", 0).then(() => true, () => false);
      await sleep(2000);
      const { held, offline } = await p.evaluate(async () => {
        let held = 0;
        for (const name of await caches.keys()) held += (await (await caches.open(name)).keys()).length;
        return { held, offline: window.tamblo.offline };
      });
      const worker = plain.asked.get("sw.js") || 0;
      check(played && worker > 0 && offline === "failed" && held === 0 && p.problems.length === 0,
            `with storage for 1 MB the game plays online (the worker fetched ${worker} times, ` +
            `its offline copy ${offline}, ${held} files cached` +
            `${p.problems.length ? "; " + p.problems.join("; ") : ""})`);
      await context.close();
      await plain.stop();
    }

    // A damaged table read at the start (a build whose SndFx.DAT was cut
    // short, so its digest is the cut file's) and a missing file of a table
    // fetched later: the engine's words on the page, in a box that Space or
    // Enter on its focused OK closes, as the desktop's does, and nothing else
    // happens with that key.
    const damaged = otherBuild("damaged", site, (folder) => alter(join(folder, "SndFx.DAT"), { cutTo: 1000 }));
    for (const [name, table, root, override, key] of [
      ["truncated SndFx.DAT", "SndFx", damaged, undefined, "Space"],
      [`missing ${firstTable}.BLB`, firstTable, site, (p) => (p === `${firstTable}.BLB` ? null : undefined), "Enter"],
    ]) {
      const bad = await serve(root, override);
      const p = await open(browser, `${bad.origin}/?seed=${SEED}&trace=1`);
      await pressStart(p);
      const text = await boxText(p);
      await p.screenshot({ path: join(out, `web-${name.replace(/\W+/g, "-")}.png`) });
      check(text.includes(`'${table}'`), `${name}: the page says ${JSON.stringify(text.slice(0, 160))}`);
      const focused = await p.evaluate(() => document.activeElement && document.activeElement.id);
      const since = await traceLength(p);
      await p.keyboard.press(key);
      await sleep(1000);
      const after = await p.evaluate((n) => ({
        closed: document.getElementById("message").hidden,
        focus: document.activeElement && document.activeElement.id,
        events: window.__trace.slice(n).map((e) => e.event),
      }), since);
      check(focused === "message-ok" && after.closed && after.focus === "canvas" && after.events.length === 0,
            `${name}: ${key} on the focused OK (${focused}) closes the box (${after.closed}) and gives the ` +
            `game the keys again (focus on ${after.focus}), and nothing else happens (${after.events.join(", ") || "no events"})`);
      if (table === "SndFx") {
        // The tables after it in the opening order stay closed, as on the
        // desktop, so no building can be dealt: the page still reloads.
        await p.reload({ waitUntil: "load" });
        const again = await p.waitForSelector("#start:not([disabled])", { timeout: 30000 }).then(() => true, () => false);
        check(again, `${name}: the page loads again`);
      } else {
        // Without its table the building offers the Next sign: Enter takes
        // it, until a building of another kind deals its puzzle.
        let dealt = null, boxes = 0, from = await traceLength(p);
        for (let turn = 0; turn < 8 && !dealt; turn++) {
          await p.keyboard.press("Enter");
          const got = await puzzleOrBox(p, from);
          if (got.puzzle) {
            dealt = got.puzzle;
          } else if (got.box !== undefined) {
            boxes++;
            from = await traceLength(p);
            await p.keyboard.press("Enter");
            await sleep(300);
          } else {
            break;
          }
        }
        const kind = dealt && KIND_TABLES[dealt.kind];
        check(!!dealt && kind !== table, `${name}: the Next sign starts another building, which deals a puzzle ` +
                                         `(after ${boxes} more boxes, a ${kind} puzzle)`);
      }
      await p.close();
      await bad.stop();
    }

    // A table whose download fails once, cut off on the way or never answered
    // (the page gives up after ?fetch-timeout= seconds without a byte): the
    // page says so, and a later building of that kind fetches it again and
    // plays. Every kind's table fails once, so a puzzle is dealt only after
    // a failed table has been fetched again.
    for (const [name, failure] of [
      ["cut off", (path) => ({ cut: readFileSync(join(site, path)), at: 1000 })],
      ["never answered", () => "stall"],
    ]) {
      const failing = new Set(KIND_TABLES.slice(1).map((t) => `${t}.DAT`));
      const bad = await serve(site, (path, count) => (failing.has(path) && count === 1 ? failure(path) : undefined));
      const p = await open(browser, `${bad.origin}/?seed=${SEED}&trace=1&fetch-timeout=2`);
      await pressStart(p);
      const told = [];
      let dealt = null, from = 0;
      for (let turn = 0; turn < 8 && !dealt; turn++) {
        const got = await puzzleOrBox(p, from);
        if (got.puzzle) {
          dealt = got.puzzle;
        } else if (got.box !== undefined) {
          told.push(got.box);
          from = await traceLength(p);
          await p.click("#message-ok");
          await sleep(300);
          await p.keyboard.press("Enter");  // the Next sign
        } else {
          break;
        }
      }
      const table = dealt && KIND_TABLES[dealt.kind];
      const fetched = table ? bad.asked.get(`${table}.DAT`) || 0 : 0;
      check(told.some((t) => t.includes("could not fetch")) && !!dealt && fetched >= 2,
            `a table ${name} once: the page says ${JSON.stringify((told[0] || "").slice(0, 140))}, and after ` +
            `${told.length} boxes a ${table} building plays, its table fetched ${fetched} times`);
      await p.close();
      await bad.stop();
    }

    // A new build: build A visited and cached, then build B (one table
    // changed) served. A reload after B has taken over runs B with every file
    // B's; a page still running A plays on with A's. Then a build C whose
    // install cannot finish (its page.css arrives as B's): B stays, cache
    // and all, and starts with the server gone.
    const A = filesOf(site);
    const bSite = otherBuild("B", site, (folder) => alter(join(folder, `${firstTable}.BLB`)));
    const cSite = otherBuild("C", bSite, (folder) => {
      writeFileSync(join(folder, "page.css"), readFileSync(join(folder, "page.css"), "utf8") + "\n/* C */\n");
    });
    const B = filesOf(bSite), C = filesOf(cSite);
    {
      let swapped = null;
      const updates = await serve(site, (path) => (swapped && path === "page.css" ? swapped : undefined));
      const context = await browser.createBrowserContext();
      const url = `${updates.origin}/?seed=${SEED}&trace=1`;
      const p = await open(browser, url, { context });
      await pressStart(p);
      await waitEvent(p, "puzzle", 0);
      const cachedA = await waitCached(p);
      const stillA = await open(browser, url, { context });
      await stillA.waitForFunction(() => window.tamblo.offline === "ready", { timeout: 30000 }).catch(() => {});

      updates.root = bSite;
      const worker = await settleWorker(p);
      // A tab in the background draws no frames: each page is played in front.
      await p.bringToFront();
      await p.reload({ waitUntil: "load" });
      await pressStart(p);
      const playedB = await waitEvent(p, "puzzle", 0).then(() => true, () => false);
      const gotB = await programDigests(p);
      await stillA.bringToFront();
      await pressStart(stillA);
      const playedA = await waitEvent(stillA, "puzzle", 0).then(() => true, () => false);
      const gotA = await programDigests(stillA);
      const notB = notOf(B, gotB), notA = notOf(A, gotA);
      check(cachedA.missing.length === 0 && worker === "activated" && gotB.version === B.version && playedB &&
            notB.length === 0 && `${firstTable}.BLB` in gotB.digests,
            `a reload once build B has taken over runs B (${gotB.version === B.version}, worker ${worker}), ` +
            `every file B's${notB.length ? "; not: " + notB.join(", ") : ""}`);
      check(gotA.version === A.version && playedA && notA.length === 0 && `${firstTable}.BLB` in gotA.digests,
            `a page that was running build A plays on (${playedA}) with A's files, ` +
            `its first table fetched after B took over${notA.length ? "; not A's: " + notA.join(", ") : ""}`);
      await stillA.close();
      await p.bringToFront();

      updates.root = cSite;
      swapped = readFileSync(join(bSite, "page.css"));
      const afterC = await settleWorker(p);
      const kept = await p.evaluate(async (b, c) => {
        const names = await caches.keys();
        return { b: names.some((n) => n.endsWith(" " + b)), c: names.some((n) => n.endsWith(" " + c)) };
      }, B.version, C.version);
      await updates.stop();
      await p.setOfflineMode(true);
      await p.reload({ waitUntil: "load" });
      await pressStart(p);
      const offlineB = await waitEvent(p, "puzzle", 0, {}, 30).then(() => true, () => false);
      const version = await p.evaluate(() => self.tambloVersion).catch(() => "");
      check(afterC === "activated" && kept.b && !kept.c && offlineB && version === B.version,
            `build C, whose page.css does not arrive whole, does not take over: B's cache stays (${kept.b}), ` +
            `C's is not kept (${!kept.c}), and with the server gone B starts (${offlineB}, ${version === B.version})`);
      await context.close();
    }

    // Two copies of the game on one server, each its own build: one's worker
    // leaves the other's offline copy alone.
    {
      const root = join(scratch, "two");
      mkdirSync(root);
      symlinkSync(site, join(root, "a"));
      symlinkSync(bSite, join(root, "b"));
      const two = await serve(root);
      const context = await browser.createBrowserContext();
      const a = await open(browser, `${two.origin}/a/`, { context });
      const aReady = await a.waitForFunction(() => window.tamblo.offline === "ready", { timeout: 60000 })
        .then(() => true, () => false);
      await a.close();
      const b = await open(browser, `${two.origin}/b/`, { context });
      const bReady = await b.waitForFunction(() => window.tamblo.offline === "ready", { timeout: 60000 })
        .then(() => true, () => false);
      await b.reload({ waitUntil: "load" });
      await sleep(4000);  // the worker tidies its caches
      const lost = await b.evaluate(async (urls) => {
        const held = await Promise.all(urls.map((u) => caches.match(new URL(u, location.origin).href)));
        return urls.filter((u, k) => !held[k]);
      }, A.files.filter((f) => !f.table).map((f) => `/a/${f.path}?v=${f.sha256.slice(0, 16)}`));
      check(aReady && bReady && lost.length === 0,
            `two copies on one server keep their own offline copies (${aReady}, ${bReady})` +
            `${lost.length ? "; /a/ lost: " + lost.slice(0, 5).join(", ") : ""}`);
      await context.close();
      await two.stop();
    }

    // A first visit on a slow network: the start screen shows how much of
    // what the first puzzle needs has come, and the bar goes once it all has;
    // the first table's download shows in the notice over the game.
    {
      const slow = await serve(site, undefined, { bytesPerSecond: 1000000 });
      const context = await browser.createBrowserContext();
      const p = await open(browser, `${slow.origin}/?seed=${SEED}&trace=1`, { context });
      const part = await p.waitForFunction(() => {
        const bar = document.getElementById("start-progress");
        return bar && !bar.hidden && bar.value > 0.05 && bar.value < 0.8 && bar.value;
      }, { timeout: 30000, polling: 50 }).then((h) => h.jsonValue(), () => null);
      await p.screenshot({ path: join(out, "web-first-visit.png") });
      const later = part === null ? 0 : await p.evaluate(() => new Promise((resolve) => {
        setTimeout(() => resolve(document.getElementById("start-progress").value), 1000);
      }));
      const gone = await p.waitForFunction(() => document.getElementById("start-progress").hidden,
                                           { timeout: 120000 }).then(() => true, () => false);
      await pressStart(p);
      const table = await p.waitForFunction(() => {
        const bar = document.getElementById("loading-progress");
        return !document.getElementById("loading").hidden && !bar.hidden && bar.value > 0 && bar.value < 1 && bar.value;
      }, { timeout: 30000, polling: 50 }).then((h) => h.jsonValue(), () => null);
      await p.screenshot({ path: join(out, "web-first-table.png") });
      const played = await waitEvent(p, "puzzle", 0, {}, 120).then(() => true, () => false);
      const percent = (v) => `${Math.round(100 * v)}%`;
      check(part !== null && later > part && gone && table !== null && played,
            `a first visit on a slow network shows its progress on the start screen (${percent(part)}, ` +
            `a second later ${percent(later)}), the bar goes once all has come (${gone}), and the first ` +
            `table's shows over the game (${table === null ? "not seen" : percent(table)})`);
      await context.close();
      await slow.stop();
    }

    // Every screen a child plays on: the game at the largest size of its
    // shape, drawn at the screen's own resolution, and played by touch
    // where there is touch, a near miss choosing the nearest block. On an
    // upright phone a picture asks to turn it. A double tap neither zooms
    // nor scrolls the page.
    {
      const devices = await serve(site);
      for (const device of DEVICES) {
        const { name, width, height, ratio, touch } = device;
        const p = await open(browser, `${devices.origin}/?seed=${SEED}&trace=1`, {
          viewport: { width, height, deviceScaleFactor: ratio, isMobile: touch, hasTouch: touch,
                      isLandscape: width > height },
        });
        await pressStart(p);
        const { event: puzzle } = await waitEvent(p, "puzzle", 0);
        await sleep(SETTLE_MS);
        const box = await canvasBox(p);
        const share = Math.max(box.cssWidth / width, box.cssHeight / height);
        const backing = Math.abs(box.width - box.cssWidth * ratio) <= 1 && Math.abs(box.height - box.cssHeight * ratio) <= 1;
        await p.screenshot({ path: join(out, `device-${name.replace(/\W+/g, "-")}.png`) });
        check(share >= 0.97 && backing,
              `${name} (${width} x ${height} at ${ratio}): the game is shown ${Math.round(box.cssWidth)} x ` +
              `${Math.round(box.cssHeight)}, ${(100 * share).toFixed(1)} % of the limiting side, drawn into ` +
              `${box.width} x ${box.height} device pixels`);
        if (device.resize) {
          // The browser's window made smaller: the game follows, still drawn at every device pixel.
          await p.setViewport({ width: 1000, height: 600, deviceScaleFactor: ratio });
          await sleep(1000);
          const after = await canvasBox(p);
          const fits = Math.max(after.cssWidth / 1000, after.cssHeight / 600) >= 0.97 &&
                       Math.abs(after.width - after.cssWidth * ratio) <= 1;
          check(fits, `${name}: the browser's window made 1000 x 600, the game is shown ${Math.round(after.cssWidth)} x ` +
                      `${Math.round(after.cssHeight)} and drawn into ${after.width} x ${after.height} device pixels`);
        }
        if (device.sharp) {
          const edges = await sharpness(p, puzzle.shown_box);
          check(edges.partial > 0 && edges.median <= 2,
                `${name}: the word's glyph edges at ${edges.scale.toFixed(3)} device pixels a game pixel are ` +
                `one device pixel of anti-aliasing (${edges.partial} partly covered pixels in runs of median ` +
                `${edges.median} across and down; a magnified or blurred text has runs of about the scale)`);
        }
        if (height > width) {
          const turn = await p.evaluate(() => {
            const img = document.getElementById("turn");
            const r = img.getBoundingClientRect(), c = document.getElementById("canvas").getBoundingClientRect();
            return { shown: !img.hidden && img.complete && img.naturalWidth > 0 && r.height > 40,
                     below: r.top >= c.bottom && r.bottom <= innerHeight };
          });
          check(turn.shown && turn.below, `${name}: a picture under the game asks to turn the device (${JSON.stringify(turn)})`);
        }
        if (device.play) {
          const played = await solve(p, puzzle, "touch");
          check(played.ok, `${name}: "${puzzle.word}" played by touch, a wrong block first (${played.refused}), ` +
                           `the first right block by a tap 2 mm beside it (word made: "${played.shown}")`);
          await sleep(SETTLE_MS);
          const aqua = await pageAt(p, 20, 300);
          await p.touchscreen.tap(aqua.x, aqua.y);
          await sleep(80);
          await p.touchscreen.tap(aqua.x, aqua.y);
          await sleep(800);
          const view = await p.evaluate(() => ({ zoom: visualViewport.scale, x: scrollX + visualViewport.offsetLeft,
                                                 y: scrollY + visualViewport.offsetTop }));
          check(view.zoom === 1 && view.x === 0 && view.y === 0,
                `${name}: a double tap neither zooms nor scrolls the page (${JSON.stringify(view)})`);
          // A second finger, on a block the next puzzle needs, while the first rests on the sky.
          const { event: next } = await waitEvent(p, "puzzle", played.floor ? played.floor.index : 0);
          await sleep(SETTLE_MS);
          const since = await traceLength(p);
          const target = next.blocks.find((b) => b.right);
          const onBlock = await pageAt(p, ...centre(target));
          const first = await p.touchscreen.touchStart(aqua.x, aqua.y);
          const second = await p.touchscreen.touchStart(onBlock.x, onBlock.y);
          await sleep(100);
          await second.end();
          await sleep(100);
          await first.end();
          await sleep(1500);
          const after = await p.evaluate((n) => window.__trace.slice(n).map((e) => e.event), since);
          check(after.length === 0, `${name}: a second finger's tap on a block does nothing (${after.join(", ") || "no events"})`);
          check(p.problems.length === 0, `${name}: no console errors${p.problems.length ? ": " + p.problems.join("; ") : ""}`);
        }
        await p.close();
      }
      await devices.stop();
    }

    // A browser that lacks WebAssembly, and one whose canvas draws nothing.
    const plain = await serve(site);
    for (const [name, before, word] of [
      ["no WebAssembly", () => { delete window.WebAssembly; }, "WebAssembly"],
      ["no canvas", () => { HTMLCanvasElement.prototype.getContext = () => null; }, "canvas"],
    ]) {
      const p = await open(browser, `${plain.origin}/`, { before });
      const text = await p.$eval("#message", (m) => (m.hidden ? "" : document.getElementById("message-text").textContent));
      check(text.includes(word), `${name}: the page says ${JSON.stringify(text.slice(0, 100))}`);
      await p.close();
    }

    // The page's policy: nothing from anywhere but the site itself, even
    // when something on the page asks.
    {
      const other = await serve(site);
      const p = await open(browser, `${plain.origin}/`);
      const refused = await p.evaluate((url) => new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective), { once: true });
        fetch(url).then(() => resolve("fetched"), () => setTimeout(() => resolve("failed without the policy"), 1000));
      }), `${other.origin}/files.js`);
      check(refused === "connect-src", `the page's policy refuses another site's address (${refused})`);
      await p.close();
      await other.stop();
    }
    await plain.stop();
  } finally {
    await browser.close();
    await server.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
  await firefox();
  if (failures.length) {
    console.error(`test-web: ${failures.length} failed (pictures in ${out})`);
    process.exit(1);
  }
  console.log(`test-web: all passed (pictures in ${out})`);
  // A browser's helper left behind must not keep the run from ending.
  process.exit(0);
}

// The same game in Firefox: the same first puzzle on the seed, played with
// the pointer (a wrong block first), the next with keys alone, with sound.
async function firefox() {
  const server = await serve(site);
  const browser = await launch("firefox");
  try {
    const page = await open(browser, `${server.origin}/?seed=${SEED}&trace=1`);
    await pressStart(page);
    const { event: puzzle } = await waitEvent(page, "puzzle", 0);
    await sleep(SETTLE_MS);
    await page.screenshot({ path: join(out, "firefox-puzzle.png") });
    const box = await canvasBox(page);
    const played = await solve(page, puzzle, "pointer");
    const next = await waitEvent(page, "puzzle", played.floor ? played.floor.index : 0);
    await sleep(SETTLE_MS);
    const byKeys = await solve(page, next.event, "keys");
    const share = Math.max(box.cssWidth / 800, box.cssHeight / 600);
    check(share >= 0.97 && box.width === Math.round(box.cssWidth),
          `Firefox: the game fills ${(100 * share).toFixed(1)} % of the page's limiting side, ` +
          `drawn into ${box.width} x ${box.height} pixels`);
    check(played.ok && byKeys.ok, `Firefox: "${puzzle.word}" played with the pointer, a wrong block first ` +
                                  `(${played.ok}), then "${next.event.word}" with keys alone (${byKeys.ok})`);
    const sound = await heardCues(page);
    check(sound.ok, `Firefox: ${sound.text}`);
    check(page.problems.length === 0,
          `Firefox: no console errors or outside requests${page.problems.length ? ": " + page.problems.join("; ") : ""}`);
  } catch (e) {
    check(false, `Firefox: ${e.message}`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

main().catch((e) => {
  console.error("test-web:", e);
  process.exit(1);
});
