// The thumbnails of the shown folder's pictures, asked for one at a time.
import { useEffect, useState } from 'react';
import { vaultApi } from '../api.js';
import { itemsInView } from '../windowing.js';
import { useLatest } from './useLatest.js';

export function useThumbnails({ pictures, visibleCount, scrollerRef, layoutRef }) {
  const [thumbs, setThumbs] = useState({});
  const latest = useLatest({ thumbs, visibleCount });

  // Those of the items in view first, then the rest from the top of the folder; a newer
  // list replaces the loader.
  useEffect(() => {
    let cancelled = false;
    const wanted = [];
    pictures.files.forEach((f, n) => {
      if (!Object.hasOwn(latest.current.thumbs, f.id)) wanted.push({ id: f.id, place: pictures.places[n] });
    });
    const next = () => {
      const el = scrollerRef.current;
      const seen = itemsInView(layoutRef.current, el ? el.scrollTop : 0, latest.current.visibleCount);
      const inView = wanted.findIndex((w) => w.place >= seen.first && w.place < seen.last);
      return wanted.splice(inView < 0 ? 0 : inView, 1)[0].id;
    };
    (async () => {
      while (wanted.length) {
        if (cancelled) return;
        const id = next();
        let answer = null;
        try {
          answer = await vaultApi.thumbnail(id);
        } catch {
          answer = null;
        }
        if (cancelled) return;
        setThumbs((prev) => ({ ...prev, [id]: typeof answer === 'string' && answer !== '' ? answer : null }));
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [pictures]);

  return { thumbs, setThumbs };
}
