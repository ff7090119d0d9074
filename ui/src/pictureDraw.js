// Pictures as the page receives them (data URLs, or their bytes) and the drawing of a
// decoded picture into a canvas, shared by the page and the worker that decodes for it.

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
export function pictureBlob(source) {
  const { type, bytes } = typeof source === 'string' ? dataUrlPicture(source) : source;
  return new Blob([bytes], { type });
}

// A canvas's pixels in memory, not in a texture: an accelerated canvas is a compositing
// layer of its own, and a window of tiles would have a hundred of them to make, upload and
// composite while it scrolls. These are drawn once and then only painted.
const context2d = (canvas) => canvas.getContext('2d', { willReadFrequently: true });

// Draws the source into the canvas (an element or an OffscreenCanvas): at the size of
// `box` ({ width, height, radius } in device pixels) when there is one, the middle of the
// source cut to the box's shape as `object-fit: cover` shows it and its corners rounded
// into the pixels, so that painting the canvas afterwards scales and clips nothing (a
// 28 px row icon no longer holds, and paints down from, a 320 px picture); else at the
// source's own size.
export function draw(canvas, source, box = null) {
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
}
