// Decodes a picture and draws it at the size it is shown, away from the page's thread: a
// decoding holds the thread it runs on for milliseconds, and the page's thread is the one
// that scrolls. Answers { id, bitmap }, the bitmap null when the picture does not decode.
import { draw, pictureBlob } from './pictureDraw.js';

self.onmessage = async ({ data: { id, url, box } }) => {
  let bitmap = null;
  try {
    const decoded = await createImageBitmap(pictureBlob(url));
    if (box) {
      const canvas = new OffscreenCanvas(box.width, box.height);
      draw(canvas, decoded, box);
      decoded.close();
      bitmap = canvas.transferToImageBitmap();
    } else {
      bitmap = decoded;
    }
  } catch {
    bitmap = null;
  }
  self.postMessage({ id, bitmap }, bitmap ? [bitmap] : []);
};
