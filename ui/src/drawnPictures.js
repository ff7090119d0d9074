// Thumbnails as they were last drawn, decoded, within a budget, the least recently drawn
// let go first. A tile that shows one again (scrolled back to, its line rendered again)
// copies it into its canvas in the frame that brings the tile in, also while the view
// scrolls: a copy of a bitmap costs a fraction of a millisecond, a decoding several.
// Keyed by the picture the thumbnail store holds, which lets go of a picture's bitmap
// when it lets go of the picture, and of all of them at lock.

// Some five hundred tiles of the grid, thousands of rows of the list: many windows of
// lines scrolled through, beside the 32 MiB of compressed pictures the store holds.
export const drawnBudget = { bytes: 48 * 1024 * 1024 };

const bitmaps = new Map();
let held = 0;
// Pictures let go of, and a count of the times all were: a decoding that ends after its
// picture was let go of (at lock, say) keeps nothing.
const forgotten = new WeakSet();
let era = 0;
export const drawnEra = () => era;

const size = (bitmap) => bitmap.width * bitmap.height * 4;

function release(picture) {
  const bitmap = bitmaps.get(picture);
  if (!bitmap) return;
  bitmaps.delete(picture);
  held -= size(bitmap);
  bitmap.close();
}

export function forgetDrawn(picture) {
  if (typeof picture === 'object') forgotten.add(picture);
  release(picture);
}

export function forgetAllDrawn() {
  bitmaps.forEach((bitmap) => bitmap.close());
  bitmaps.clear();
  held = 0;
  era += 1;
}

// The bitmap last drawn for the picture, or nothing; it is now the most recently drawn.
export function drawnOf(picture) {
  const bitmap = bitmaps.get(picture);
  if (!bitmap) return null;
  bitmaps.delete(picture);
  bitmaps.set(picture, bitmap);
  return bitmap;
}

// Keeps the bitmap as the picture's, in place of any other, unless the picture was let go
// of since `since` (a drawnEra()); gives whether it did: the bitmap then belongs here.
export function keepDrawn(picture, bitmap, since) {
  if (since !== era || (typeof picture === 'object' && forgotten.has(picture))) return false;
  if (bitmaps.get(picture) === bitmap) return true;
  release(picture);
  bitmaps.set(picture, bitmap);
  held += size(bitmap);
  for (const [old] of bitmaps) {
    if (held <= drawnBudget.bytes) break;
    release(old);
  }
  return true;
}

export const drawnBytes = () => held;
