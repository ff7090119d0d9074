// Decodes a picture and draws it at the size it is shown, away from the page's thread: a
// decoding holds the thread it runs on for milliseconds, and the page's thread is the one
// that scrolls. Answers { id, bitmap }, the bitmap null when the picture does not decode.
import { draw, pictureBlob } from './pictureDraw.js';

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
