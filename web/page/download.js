"use strict";
// One file of the site, fetched whole and checked, for the page and the
// service worker alike. A file is asked for by its path with the first digits
// of its digest (files.js lists both), so a cache holds each build's bytes
// under their own name; what the server sends is checked against the whole
// digest, so a file of another build, or one cut short on the way, is never
// taken for this build's.

self.tambloFetch = {};

// The address of a file of files.js: the server ignores what follows "?".
self.tambloFetch.address = (file) => file.path + "?v=" + file.sha256.slice(0, 16);

// The same digest as a script's integrity attribute wants it.
self.tambloFetch.integrity = (sha256) =>
  "sha256-" + btoa(String.fromCharCode(...sha256.match(/../g).map((pair) => parseInt(pair, 16))));

// A few downloads at a time: the browser queues the rest itself, and one
// waiting in its queue would look stalled.
let free = 4;
const queue = [];
const takeTurn = () => (free > 0 ? (free--, Promise.resolve()) : new Promise((resolve) => queue.push(resolve)));
const endTurn = () => (queue.length ? queue.shift()() : free++);

// Resolves to { bytes, type }. Gives up when nothing arrives for `quiet`
// milliseconds: a download that goes on slowly on a slow network is not
// stopped, one that has stalled is. `progress(bytes)` hears how much has come;
// `reload` passes the browser's HTTP cache by; `fresh` keeps clear of it
// altogether, for a try after a failed one, which the browser would
// otherwise hold back behind the stalled request for the same address. An
// error has `status` when the server answered with something other than the file.
self.tambloFetch.download = async (url, { sha256 = "", quiet = 20000, reload = false, fresh = false,
                                         progress = () => {} } = {}) => {
  const name = url.split("?")[0];
  await takeTurn();
  const controller = new AbortController();
  let timer = 0;
  const wait = () => {
    clearTimeout(timer);
    timer = setTimeout(() => controller.abort(new Error(`${name}: no answer for ${quiet / 1000} s`)), quiet);
  };
  wait();
  try {
    const response = await fetch(url, { signal: controller.signal, cache: fresh ? "no-store" : reload ? "reload" : "default" });
    if (!response.ok) {
      const error = new Error(`${name}: the server answered ${response.status}`);
      error.status = response.status;
      throw error;
    }
    const reader = response.body.getReader();
    const parts = [];
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      wait();
      parts.push(value);
      length += value.length;
      progress(length);
    }
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    // Digests are computed only where the browser allows it (a secure
    // context), which is where a service worker keeps files too.
    if (sha256 && self.crypto && crypto.subtle) {
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      const hex = Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
      if (hex !== sha256) throw new Error(`${name} did not arrive whole or is not this build's`);
    }
    return { bytes, type: response.headers.get("Content-Type") || "application/octet-stream" };
  } catch (e) {
    // An abort rejects with its reason in some browsers and a bare AbortError in others.
    if (controller.signal.aborted && controller.signal.reason instanceof Error) throw controller.signal.reason;
    throw e;
  } finally {
    clearTimeout(timer);
    endTurn();
  }
};
