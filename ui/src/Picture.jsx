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

const draw = (canvas, source) => {
  canvas.width = source.width;
  canvas.height = source.height;
  canvas.getContext('2d').drawImage(source, 0, 0);
};

const empty = (canvas) => {
  canvas.width = 0;
  canvas.height = 0;
};

// Drawn canvases that left the document in the current task, by URL (or by the picture
// object, which the list and the grid share). A picture entering the document with the
// same URL in the same task (the list and the grid show the same thumbnails; a windowed
// view renders again) copies their pixels instead of decoding them again. What nobody
// takes is emptied once the task's work is done.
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

// The pictures waiting to be decoded, those in the window first. Those in the window are
// all asked at once, so that the frames wait for them rather than show their places
// empty; the others a few at a time, so that the frames go on meanwhile.
const waiting = [];
let sorted = true;
let running = 0;
const atOnce = 2;

// How far the element lies outside the window, in pixels.
function offView(el) {
  const r = el.getBoundingClientRect();
  const height = window.innerHeight || 0;
  if (r.bottom < 0) return -r.bottom;
  return r.top > height ? r.top - height : 0;
}

// A URL that is no base64 fails as a picture that does not decode does.
const decoded = async (url) => createImageBitmap(pictureBlob(url));

function decodeNext() {
  if (!sorted) {
    waiting.forEach((job) => {
      job.far = offView(job.canvas);
    });
    waiting.sort((a, b) => a.far - b.far);
    sorted = true;
  }
  while (waiting.length && (running < atOnce || waiting[0].far === 0)) {
    const job = waiting.shift();
    running += 1;
    decoded(job.url)
      .then(
        (bitmap) => {
          if (job.live) draw(job.canvas, bitmap);
          bitmap.close();
        },
        () => {},
      )
      .finally(() => {
        running -= 1;
        decodeNext();
      });
  }
}

function decodeInto(canvas, url) {
  const job = { canvas, url, live: true, far: 0 };
  if (sorted) queueMicrotask(decodeNext);
  waiting.push(job);
  sorted = false;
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
    if (!takeOver(url, canvas) && typeof createImageBitmap === 'function') cancel = decodeInto(canvas, url);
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
