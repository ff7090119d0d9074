// Decodes a picture and draws it at the size it is shown, away from the page's thread: a
// decoding holds the thread it runs on for milliseconds, and the page's thread is the one
// that scrolls. Answers { id, bitmap }, the bitmap null when the picture does not decode.
import { draw, pictureBlob } from './pictureDraw.js';

// A first decoding and drawing sets up what every later one uses: done at start, before
// any picture waits for it. What it draws is thrown away.
(async () => {
  try {
    const source = new OffscreenCanvas(8, 8);
    source.getContext('2d').fillRect(0, 0, 8, 8);
    const decoded = await createImageBitmap(await source.convertToBlob({ type: 'image/jpeg' }));
    draw(new OffscreenCanvas(4, 4), decoded, { width: 4, height: 4, radius: 1 });
    decoded.close();
  } catch {
    // Nothing set up ahead; the first picture does it.
  }
})();

self.onmessage = async ({ data: { id, url, box } }) => {
  let bitmap = null;
  let decoded = null;
  try {
    decoded = await createImageBitmap(pictureBlob(url));
    if (box) {
      const canvas = new OffscreenCanvas(box.width, box.height);
      draw(canvas, decoded, box);
      bitmap = canvas.transferToImageBitmap();
    } else {
      bitmap = decoded;
      decoded = null;
    }
  } catch {
    bitmap = null;
  } finally {
    decoded?.close();
  }
  // Every request is answered: the page decodes one picture at a time and waits for this.
  try {
    self.postMessage({ id, bitmap }, bitmap ? [bitmap] : []);
  } catch {
    bitmap?.close();
    self.postMessage({ id, bitmap: null });
  }
};
