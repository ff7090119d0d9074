// A picture (a thumbnail, a preview) drawn into a canvas of its own from a decoded bitmap.
// An <img> would keep every picture it ever showed in the document's image cache, decoded,
// for as long as the page lives; a canvas holds its pixels only while it is in the
// document, so the memory follows the pictures in view. Thumbnails as drawn are also
// kept within a budget of their own, for the next canvas that shows them
// (drawnPictures.js).
import { useLayoutEffect, useRef } from 'react';
import { drawnEra, drawnOf, keepDrawn } from './drawnPictures.js';
import { draw, pictureBlob } from './pictureDraw.js';
import { stillIn, whenStill } from './stillness.js';

// The canvas's size in device pixels, or nothing when its box has no size of its own yet
// (the viewer's canvas takes the picture's size), with the radius of the corners its
// style asks to be rounded into the pixels (`--picture-radius`). Corners rounded by a
// clip of the element's own would be cut again in every frame that paints it.
function boxOf(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(canvas.clientWidth * ratio);
  const height = Math.round(canvas.clientHeight * ratio);
  if (!(width > 0 && height > 0)) return null;
  const radius = parseFloat(window.getComputedStyle(canvas).getPropertyValue('--picture-radius')) * ratio || 0;
  return { width, height, radius };
}

const empty = (canvas) => {
  canvas.width = 0;
  canvas.height = 0;
};

// Drawn canvases that left the document in the current task, by URL (or by the picture
// object, which the list and the grid share). A picture entering the document with the
// same URL in the same task (the list and the grid show the same thumbnails; a windowed
// view renders again) copies their pixels instead of waiting for a decoding, and is
// drawn again at its own size later if its box is another. What nobody takes is emptied
// once the task's work is done.
const leaving = new Map();

function leave(url, canvas) {
  if (canvas.width === 0 || leaving.has(url)) {
    empty(canvas);
    return;
  }
  if (leaving.size === 0) {
    queueMicrotask(() => {
      leaving.forEach(empty);
      leaving.clear();
    });
  }
  leaving.set(url, canvas);
}

function takeOver(url, canvas) {
  const old = leaving.get(url);
  if (!old) return false;
  leaving.delete(url);
  draw(canvas, old);
  empty(old);
  return true;
}

// The pictures waiting to be decoded and drawn, nearest the window first; those that
// were taken over at another size wait behind all others. Each is decoded by an idle one
// of `workers` workers where there are any (this thread then only copies its pixels in),
// else on this thread, one at a time, which it holds meanwhile. The work this thread
// does for the pictures of one frame stops once it has taken `frameBudget` ms: the rest
// waits for the next frame. While the view scrolls no picture is started: each waits until the
// view is still (stillness.js), so no frame that scrolls also decodes one; a thumbnail
// drawn before is copied in at once (drawnPictures.js).
export const pictureTiming = { frameBudget: 6, workers: 3 };
const waiting = [];
let sorted = true;
let running = 0;
let spent = 0;
let frameAsked = false;
let pumpAsked = false;

// How far the element lies outside the window, in pixels.
function offView(el) {
  const r = el.getBoundingClientRect();
  const height = window.innerHeight || 0;
  if (r.bottom < 0) return -r.bottom;
  return r.top > height ? r.top - height : 0;
}

// A URL that is no base64 fails as a picture that does not decode does.
const decodedHere = async (url) => createImageBitmap(pictureBlob(url));

// The workers that decode and draw pictures at their size (pictureWorker.js), each one
// picture at a time, made as they are needed: a decoding takes milliseconds of a
// processor, and the pictures a still view waits for are decoded side by side. None
// where there are none to be had, or once one has failed: then pictures are decoded on
// this thread.
let workers = [];
let noWorkers = false;
const replies = new Map();
let lastAsked = 0;

function startWorker() {
  let worker;
  try {
    worker = new Worker(new URL('./pictureWorker.js', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  const entry = { worker, busy: false };
  worker.onmessage = ({ data }) => {
    const reply = replies.get(data.id);
    replies.delete(data.id);
    entry.busy = false;
    reply?.answer(data.bitmap);
  };
  worker.onerror = () => {
    workers.forEach((w) => w.worker.terminate());
    workers = [];
    noWorkers = true;
    const waiting = [...replies.values()];
    replies.clear();
    waiting.forEach((reply) => reply.here());
  };
  return entry;
}

// One more worker, when fewer than `pictureTiming.workers` run; gives it, or nothing.
function addWorker() {
  if (noWorkers || workers.length >= pictureTiming.workers) return undefined;
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function') return undefined;
  const started = startWorker();
  if (started) workers.push(started);
  else if (workers.length === 0) noWorkers = true;
  return started ?? undefined;
}

// Starts the workers, and this thread's drawing, before the first picture needs them: a
// worker takes a while to load its script and begin, and a first drawing to set itself
// up, which a still view waiting for its first pictures would see.
export function startPictureWorkers() {
  while (addWorker());
  if (workers.length === 0) return;
  const source = document.createElement('canvas');
  source.width = 1;
  source.height = 1;
  try {
    draw(document.createElement('canvas'), source);
  } catch {
    // Nothing set up ahead; the first picture does it.
  }
}

// An idle worker, started when fewer than `pictureTiming.workers` run; null when the page
// decodes, undefined when every worker is busy.
function decoder() {
  if (noWorkers || typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function') return null;
  return workers.find((w) => !w.busy) ?? addWorker() ?? (noWorkers ? null : undefined);
}

// The picture of `url` decoded by the worker `w` (null: here): { bitmap (null when it
// does not decode), here }. Decoded on this thread (`here`), the bitmap is the picture
// as it stands; from the worker, it is drawn at `box` already.
function rendered(url, box, w) {
  const here = () =>
    decodedHere(url).then(
      (bitmap) => ({ bitmap, here: true }),
      () => ({ bitmap: null, here: true }),
    );
  if (!w) return here();
  w.busy = true;
  return new Promise((resolve) => {
    lastAsked += 1;
    const id = lastAsked;
    replies.set(id, {
      answer: (bitmap) => resolve({ bitmap, here: false }),
      here: () => here().then(resolve),
    });
    try {
      w.worker.postMessage({ id, url, box });
    } catch {
      // A picture that cannot be handed over is decoded here.
      w.busy = false;
      replies.get(id).here();
      replies.delete(id);
    }
  });
}

// Counts work against the current frame; the next frame starts a new count.
function charge(ms) {
  spent += ms;
  if (frameAsked) return;
  frameAsked = true;
  const next = () => {
    frameAsked = false;
    spent = 0;
    askPump();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(next);
  else setTimeout(next, 16);
}

function askPump() {
  if (pumpAsked) return;
  pumpAsked = true;
  queueMicrotask(pump);
}

function pump() {
  pumpAsked = false;
  if (waiting.length === 0) return;
  // One more while a worker is idle; on this thread, one at a time.
  const w = decoder();
  if (running > 0 && !w) return;
  if (stillIn() > 0) {
    whenStill(askPump);
    return;
  }
  // Over the budget: the next frame counts anew.
  if (spent >= pictureTiming.frameBudget) {
    charge(0);
    return;
  }
  if (!sorted) {
    waiting.forEach((job) => {
      job.far = offView(job.canvas) + (job.retouch ? 1e9 : 0);
    });
    waiting.sort((a, b) => a.far - b.far);
    sorted = true;
  }
  const job = waiting.shift();
  job.box = boxOf(job.canvas);
  // A picture taken over at the size it is shown at needs nothing more.
  if (job.retouch && (!job.box || (job.box.width === job.canvas.width && job.box.height === job.canvas.height))) {
    askPump();
    return;
  }
  running += 1;
  const started = performance.now();
  rendered(job.url, job.box, w).then(({ bitmap, here }) => {
    // What this thread did: from the call to the drawing when the picture was decoded
    // here (the engine decodes on this thread before it answers), only the drawing when
    // the worker decoded it, or when the drawing waited for the view to be still.
    const put = (since) => {
      let kept = false;
      try {
        if (bitmap && job.live) {
          draw(job.canvas, bitmap, here ? job.box : null);
          // Kept as drawn: at its box from the worker, or as it stands when it was drawn so.
          kept = job.keep && (!here || !job.box) && keepDrawn(job.url, bitmap, job.era);
        }
      } finally {
        if (!kept) bitmap?.close();
        running -= 1;
        charge(performance.now() - since);
        askPump();
      }
    };
    if (stillIn() > 0) whenStill(() => put(performance.now()));
    else put(here ? started : performance.now());
  });
  askPump();
}

function decodeInto(canvas, url, retouch, keep) {
  const job = { canvas, url, live: true, far: 0, retouch, box: null, keep, era: drawnEra() };
  waiting.push(job);
  sorted = false;
  askPump();
  return () => {
    job.live = false;
    const at = waiting.indexOf(job);
    if (at >= 0) waiting.splice(at, 1);
  };
}

// `url`: a data URL, or a picture as dataUrlPicture gives it. `keep`: what was drawn is
// kept for the next canvas that shows the same picture (thumbnails, not previews).
export function Picture({ url, keep = false, ...attributes }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const canvas = ref.current;
    let cancel = null;
    // Drawn before: copied in now, in the frame that shows it, scrolling or not; drawn
    // again at its box once the view is still, if that is another.
    const held = keep ? drawnOf(url) : null;
    if (held) draw(canvas, held);
    const taken = Boolean(held) || takeOver(url, canvas);
    if (typeof createImageBitmap === 'function') cancel = decodeInto(canvas, url, taken, keep);
    return () => {
      cancel?.();
      // The pixels go now (or to a picture that takes them over), not at the next
      // collection of the element.
      leave(url, canvas);
    };
  }, [url, keep]);
  // Empty until drawn, as an image is until it has loaded.
  return <canvas ref={ref} width={0} height={0} {...attributes} />;
}
