// A picture (a thumbnail, a preview) drawn into a canvas of its own from a decoded bitmap.
// An <img> would keep every picture it ever showed in the document's image cache, decoded,
// for as long as the page lives; a canvas holds its pixels only while it is in the
// document, so the memory follows the pictures in view.
import { useLayoutEffect, useRef } from 'react';

// The picture of a base64 data URL as its type and its bytes: a quarter smaller than the
// text, and out of the script's heap of strings. Throws when the text is no base64.
export function dataUrlPicture(url) {
  const comma = url.indexOf(',');
  const type = url.slice(5, comma).split(';')[0];
  const text = url.slice(comma + 1);
  let bytes;
  if (typeof Uint8Array.fromBase64 === 'function') {
    bytes = Uint8Array.fromBase64(text);
  } else {
    const binary = atob(text);
    bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  }
  return { type, bytes };
}

// A data URL, or a picture as dataUrlPicture gives it, as a blob of its type.
function pictureBlob(source) {
  const { type, bytes } = typeof source === 'string' ? dataUrlPicture(source) : source;
  return new Blob([bytes], { type });
}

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

// A canvas's pixels in memory, not in a texture: an accelerated canvas is a compositing
// layer of its own, and a window of tiles would have a hundred of them to make, upload and
// composite while it scrolls. These are drawn once and then only painted.
const context2d = (canvas) => canvas.getContext('2d', { willReadFrequently: true });

// Draws the source into the canvas: at the size of the canvas's box when it has one, the
// middle of the source cut to the box's shape as `object-fit: cover` shows it, so that
// painting the canvas afterwards scales nothing (a 28 px row icon no longer holds, and
// paints down from, a 320 px picture); else at the source's own size.
const draw = (canvas, source, box = null) => {
  if (!box || (box.width === source.width && box.height === source.height && !box.radius)) {
    canvas.width = source.width;
    canvas.height = source.height;
    context2d(canvas).drawImage(source, 0, 0);
    return;
  }
  const scale = Math.max(box.width / source.width, box.height / source.height);
  const sw = Math.min(source.width, box.width / scale);
  const sh = Math.min(source.height, box.height / scale);
  canvas.width = box.width;
  canvas.height = box.height;
  const context = context2d(canvas);
  if (box.radius > 0) {
    context.beginPath();
    context.roundRect(0, 0, box.width, box.height, box.radius);
    context.clip();
  }
  context.imageSmoothingQuality = 'high';
  context.drawImage(source, (source.width - sw) / 2, (source.height - sh) / 2, sw, sh, 0, 0, box.width, box.height);
};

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
// were taken over at another size wait behind all others. Decoding runs on the page's
// thread and holds it meanwhile, so one picture is decoded at a time, and the decoding
// and drawing of one frame stop once they have taken `frameBudget` ms: the rest waits for
// the next frame, and a frame that scrolls never waits for more than that of them.
// While the view scrolls, each frame has half that, and what a decoding took beyond it is
// carried into the next frames: a frame that scrolls has the scroll's own work to finish
// in time, and a picture then waits for every other frame instead of taking each. The view
// counts as scrolling for `scrollingFor` ms after its last scroll event.
export const pictureTiming = { frameBudget: 6, scrollingFor: 100 };
const waiting = [];
let scrolled = -Infinity;
if (typeof document !== 'undefined') {
  document.addEventListener(
    'scroll',
    () => {
      scrolled = performance.now();
    },
    { capture: true, passive: true },
  );
}
const scrolling = () => performance.now() - scrolled < pictureTiming.scrollingFor;
const budget = () => (scrolling() ? pictureTiming.frameBudget / 2 : pictureTiming.frameBudget);
let sorted = true;
let running = false;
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
const decoded = async (url) => createImageBitmap(pictureBlob(url));

// Counts work against the current frame; the next frame starts a new count, or while the
// view scrolls, one with what this frame took beyond its share.
function charge(ms) {
  spent += ms;
  if (frameAsked) return;
  frameAsked = true;
  const next = () => {
    frameAsked = false;
    spent = scrolling() ? Math.max(0, spent - budget()) : 0;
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
  if (running || waiting.length === 0) return;
  // Over the budget: the next frame counts anew, and what was left over is charged to it.
  if (spent >= budget()) {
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
  running = true;
  const started = performance.now();
  decoded(job.url)
    .then(
      (bitmap) => {
        if (job.live) draw(job.canvas, bitmap, job.box);
        bitmap.close();
      },
      () => {},
    )
    .finally(() => {
      running = false;
      // From the call to the drawing: the decoding itself, done by the engine on this
      // thread before it answers, is part of it.
      charge(performance.now() - started);
      askPump();
    });
}

function decodeInto(canvas, url, retouch = false) {
  const job = { canvas, url, live: true, far: 0, retouch, box: null };
  waiting.push(job);
  sorted = false;
  askPump();
  return () => {
    job.live = false;
    const at = waiting.indexOf(job);
    if (at >= 0) waiting.splice(at, 1);
  };
}

// `url`: a data URL, or a picture as dataUrlPicture gives it.
export function Picture({ url, ...attributes }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const canvas = ref.current;
    let cancel = null;
    const taken = takeOver(url, canvas);
    if (typeof createImageBitmap === 'function') cancel = decodeInto(canvas, url, taken);
    return () => {
      cancel?.();
      // The pixels go now (or to a picture that takes them over), not at the next
      // collection of the element.
      leave(url, canvas);
    };
  }, [url]);
  // Empty until drawn, as an image is until it has loaded.
  return <canvas ref={ref} width={0} height={0} {...attributes} />;
}
