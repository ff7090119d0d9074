// The thumbnails of the shown folder's pictures, asked for one at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { vaultApi } from '../api.js';
import { itemsInView } from '../windowing.js';
import { useLatest } from './useLatest.js';

// How long the answers for pictures outside the rendered lines may wait to go in together.
const holdMs = 150;

export function useThumbnails({ pictures, visibleCount, scrollerRef, layoutRef }) {
  const [thumbs, setState] = useState({});
  // A folder's small pictures answer faster than frames come, and every change of
  // `thumbs` renders the whole browser: while the wheel turns, that leaves no time to
  // draw. The answers for pictures outside the rendered lines, which show nothing new,
  // wait here and go in together; the others go in at once, with those waiting.
  const held = useRef({ entries: null, timer: 0 });
  const release = useCallback(() => {
    const h = held.current;
    clearTimeout(h.timer);
    h.timer = 0;
    const entries = h.entries;
    h.entries = null;
    if (entries) setState((prev) => ({ ...prev, ...entries }));
  }, []);
  const setThumbs = useCallback(
    (change) => {
      release();
      setState(change);
    },
    [release],
  );
  useEffect(() => () => clearTimeout(held.current.timer), []);
  const latest = useLatest({ thumbs, visibleCount });

  // Those of the items in view first, then the rest from the top of the folder; a newer
  // list replaces the loader.
  useEffect(() => {
    let cancelled = false;
    const wanted = [];
    const known = (id) => Object.hasOwn(latest.current.thumbs, id) || Object.hasOwn(held.current.entries ?? {}, id);
    pictures.files.forEach((f, n) => {
      if (!known(f.id)) wanted.push({ id: f.id, place: pictures.places[n] });
    });
    const next = () => {
      const el = scrollerRef.current;
      const seen = itemsInView(layoutRef.current, el ? el.scrollTop : 0, latest.current.visibleCount);
      const inView = wanted.findIndex((w) => w.place >= seen.first && w.place < seen.last);
      return wanted.splice(inView < 0 ? 0 : inView, 1)[0];
    };
    (async () => {
      while (wanted.length) {
        if (cancelled) return;
        const { id, place } = next();
        let answer = null;
        try {
          answer = await vaultApi.thumbnail(id);
        } catch {
          answer = null;
        }
        if (cancelled) return;
        const h = held.current;
        (h.entries ??= {})[id] = typeof answer === 'string' && answer !== '' ? answer : null;
        const rendered = layoutRef.current;
        if (!rendered || (place >= rendered.first && place < rendered.last)) release();
        else if (!h.timer) h.timer = setTimeout(release, holdMs);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [pictures]);

  return { thumbs, setThumbs };
}
