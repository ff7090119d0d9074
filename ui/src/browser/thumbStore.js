// The thumbnails the page holds: their bytes within a budget, the least recently shown
// let go first when a new one needs the room. The core keeps every thumbnail until lock,
// so one let go costs a request when it is shown again, and no decryption. Answers
// without a picture are a few bytes each and are kept until lock: a file whose picture
// cannot be made is asked once.
import { forgetAllDrawn, forgetDrawn } from '../drawnPictures.js';
import { dataUrlPicture } from '../pictureDraw.js';

// The bytes of pictures held: some fourteen hundred thumbnails of the usual 20-25 KB,
// many times the hundred or so in a full window's rendered lines, so that the current
// folder around the view and the last folders' views come back without a request, at
// about a tenth of the memory the web process has at rest.
export const thumbBudget = 32 * 1024 * 1024;
// What holding a picture costs besides its bytes.
const entryCost = 200;

const cost = (picture) => picture.bytes.byteLength + entryCost;

export function createThumbStore(budget = thumbBudget) {
  // Id to picture, in the order they were last shown, the oldest first.
  const pictures = new Map();
  const none = new Set();
  let held = 0;

  const drop = (id) => {
    const picture = pictures.get(id);
    if (picture) {
      pictures.delete(id);
      held -= cost(picture);
      forgetDrawn(picture);
    }
    none.delete(id);
  };

  return {
    // The picture of the id, null when it has none, undefined when it is not known.
    get: (id) => pictures.get(id) ?? (none.has(id) ? null : undefined),
    has: (id) => pictures.has(id) || none.has(id),
    get bytes() {
      return held;
    },
    // Whether one more picture, of the size they have on average, would push out others.
    get full() {
      return pictures.size > 0 && held + held / pictures.size > budget;
    },
    // The pictures of these ids were shown now.
    shown(ids) {
      for (const id of ids) {
        const picture = pictures.get(id);
        if (picture) {
          pictures.delete(id);
          pictures.set(id, picture);
        }
      }
    },
    // The core's answer for the id: an image data URL, or anything else for no picture.
    // Over the budget, the least recently shown pictures go, never one that `kept` names.
    put(id, answer, kept = () => false) {
      drop(id);
      let picture = null;
      if (typeof answer === 'string' && answer !== '') {
        try {
          picture = dataUrlPicture(answer);
        } catch {
          picture = null;
        }
      }
      if (!picture) {
        none.add(id);
        return;
      }
      pictures.set(id, picture);
      held += cost(picture);
      for (const [old] of pictures) {
        if (held <= budget) break;
        if (old !== id && !kept(old)) drop(old);
      }
    },
    remove: drop,
    clear() {
      pictures.clear();
      forgetAllDrawn();
      none.clear();
      held = 0;
    },
  };
}
