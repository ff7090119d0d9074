// The thumbnails of the shown folder's pictures, asked for one at a time and held within
// a budget (thumbStore.js).
import { useCallback, useEffect, useRef, useState } from 'react';
import { vaultApi } from '../api.js';
import { startPictureWorkers } from '../Picture.jsx';
import { stillIn, whenStill } from '../stillness.js';
import { itemsInView, overscan } from '../windowing.js';
import { createThumbStore } from './thumbStore.js';
import { useLatest } from './useLatest.js';

// The first index of the ascending `places` at or after `place`.
function firstFrom(places, place) {
  let low = 0;
  let high = places.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (places[mid] < place) low = mid + 1;
    else high = mid;
  }
  return low;
}

// How long the view stays still before the loader asks for pictures away from it again.
export const settle = 250;

export function useThumbnails({ pictures, visibleCount, scrollerRef, layoutRef }) {
  const [thumbs] = useState(createThumbStore);
  // The store changes in place; a change that shows renders the browser again.
  const [, setVersion] = useState(0);
  const redraw = useCallback(() => setVersion((v) => v + 1), []);
  const latest = useLatest({ pictures, visibleCount });
  // Wakes the loader when it waits for the view to move.
  const wake = useRef(null);

  // The items in view, and those near it (the rendered lines, reckoned from the scroll
  // position now: the lines themselves follow it a moment later).
  const ranges = useCallback(() => {
    const layout = layoutRef.current;
    const count = latest.current.visibleCount;
    const top = scrollerRef.current ? scrollerRef.current.scrollTop : 0;
    const seen = itemsInView(layout, top, count);
    if (!layout) return { seen, near: seen, rendered: seen };
    const near = itemsInView({ ...layout, height: layout.height + 2 * overscan }, top - overscan, count);
    return { seen, near, rendered: { first: layout.first, last: layout.last } };
  }, []);

  // The ids of the pictures placed in [first, last).
  const idsIn = ({ files, places }, { first, last }) => {
    const ids = [];
    for (let n = firstFrom(places, first); n < places.length && places[n] < last; n += 1) ids.push(files[n].id);
    return ids;
  };

  // When the view last moved: until it has settled, the loader asks only for what is in
  // view or near it (and while it scrolls, for nothing at all).
  const lastMove = useRef(-Infinity);

  // When other items come near the view: they were shown now, and an idle loader looks
  // again.
  const around = useRef(null);
  const moved = useCallback(() => {
    const { near } = ranges();
    const { pictures: shown } = latest.current;
    const was = around.current;
    if (was && was.pictures === shown && was.first === near.first && was.last === near.last) return;
    around.current = { pictures: shown, ...near };
    thumbs.shown(idsIn(shown, near));
    const go = wake.current;
    wake.current = null;
    go?.();
  }, []);

  useEffect(() => {
    const el = scrollerRef.current;
    const scrolled = () => {
      lastMove.current = performance.now();
      moved();
    };
    el?.addEventListener('scroll', scrolled, { passive: true });
    window.addEventListener('resize', moved);
    return () => {
      el?.removeEventListener('scroll', scrolled);
      window.removeEventListener('resize', moved);
    };
  }, []);
  // Another view, a new layout: the items near the view may be others.
  useEffect(moved);
  useEffect(startPictureWorkers, []);

  // Those in view first, then those near it, then, while the store has room, the others
  // nearest the view; when none is left the loader waits for the view to move. Nothing
  // is asked while the view scrolls. A newer list replaces the loader.
  useEffect(() => {
    let cancelled = false;
    const { files, places } = pictures;
    const unknownIn = ({ first, last }) => {
      for (let n = firstFrom(places, first); n < places.length && places[n] < last; n += 1) {
        if (!thumbs.has(files[n].id)) return n;
      }
      return -1;
    };
    const nearest = ({ first, last }) => {
      let below = firstFrom(places, last);
      let above = firstFrom(places, first) - 1;
      while (below < places.length || above >= 0) {
        const down = below < places.length ? places[below] - last : Infinity;
        const up = above >= 0 ? first - places[above] : Infinity;
        const n = down <= up ? below++ : above--;
        if (!thumbs.has(files[n].id)) return n;
      }
      return -1;
    };
    // The others wait until the view has been still for `settle` ms.
    const moving = () => performance.now() - lastMove.current < settle;
    const next = () => {
      // Nothing is asked while the view scrolls: the answers would be taken in, and the
      // calls served by the core, on the threads that draw the frames.
      if (stillIn() > 0) return -1;
      const { seen, near } = ranges();
      let n = unknownIn(seen);
      if (n < 0) n = unknownIn(near);
      if (n < 0 && !thumbs.full && !moving()) n = nearest(seen);
      return n;
    };
    (async () => {
      for (;;) {
        const n = next();
        if (n < 0) {
          // Woken when the view moves, once it is still when it scrolls now, and once it
          // has settled when it is moving now.
          let woken = null;
          await new Promise((resolve) => {
            woken = resolve;
            wake.current = resolve;
            if (stillIn() > 0) whenStill(resolve);
            else if (moving()) setTimeout(resolve, settle - (performance.now() - lastMove.current) + 1);
          });
          // Woken by the timer: no longer waiting (another loader may be waiting by now).
          if (wake.current === woken) wake.current = null;
          if (cancelled) return;
          continue;
        }
        const { id } = files[n];
        let answer = null;
        try {
          answer = await vaultApi.thumbnail(id);
        } catch {
          answer = null;
        }
        if (cancelled) return;
        const { near, rendered } = ranges();
        const place = places[n];
        const kept = new Set([...idsIn(pictures, near), ...idsIn(pictures, rendered)]);
        thumbs.shown(kept);
        thumbs.put(id, answer, (other) => kept.has(other));
        // An answer for a picture away from the rendered lines shows nothing yet: the line
        // that brings it in reads it from the store. One for the lines shown is put in
        // place once the view is still: a frame that scrolls paints nothing else.
        if ((place >= near.first && place < near.last) || (place >= rendered.first && place < rendered.last)) {
          whenStill(redraw);
        }
      }
    })();
    return () => {
      cancelled = true;
      const go = wake.current;
      wake.current = null;
      go?.();
    };
  }, [pictures]);

  const clearThumbs = useCallback(() => {
    thumbs.clear();
    redraw();
  }, []);
  const removeThumb = useCallback((id) => {
    thumbs.remove(id);
    redraw();
  }, []);
  return { thumbs, clearThumbs, removeThumb };
}
