// Only the rows or tiles near the scrolled view are in the document: a folder of tens
// of thousands of items costs what the window shows. Every row of the list, and every
// line of tiles, has the same height, so positions are plain arithmetic.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';

// Pixels rendered beyond each edge of the view.
export const overscan = 480;
// How far the view moves before the rendered lines follow it. They follow a few lines
// at a time: a frame that brings in a whole new block of rows at once takes long
// enough to be seen, and one that brings in a few does not.
export const step = 120;

// The lines [first, last) to render for a view of `height` scrolled to `top`, over `lines`
// lines of `pitch` pixels starting at `start` in the scrolled content. The rendered lines
// stay put while those beyond each edge of the view fall short of the overscan by less
// than a step (and while they are not many more than a fresh block would be), so that
// small scrolls render nothing new. An unknown pitch renders the first line alone, to be
// measured.
export function linesFor({ top, height, start, pitch, lines }, current) {
  if (lines <= 0) return { first: 0, last: 0 };
  if (!(pitch > 0)) return { first: 0, last: 1 };
  const seenFirst = Math.min(lines - 1, Math.max(0, Math.floor((top - start) / pitch)));
  const seenLast = Math.min(lines, Math.max(seenFirst + 1, Math.ceil((top + height - start) / pitch)));
  const extra = Math.ceil(overscan / pitch);
  const fresh = { first: Math.max(0, seenFirst - extra), last: Math.min(lines, seenLast + extra) };
  if (current && current.last <= lines && current.last - current.first <= fresh.last - fresh.first + 3 * extra) {
    const kept = extra - Math.ceil(step / pitch) + 1;
    if (current.first <= Math.max(0, seenFirst - kept) && current.last >= Math.min(lines, seenLast + kept)) {
      return current;
    }
  }
  return fresh;
}

// The least scroll that brings [itemTop, itemTop + itemHeight) into a view of `height`
// scrolled to `top`, whose first `covered` pixels lie under a sticky heading.
export function revealTop(top, height, itemTop, itemHeight, covered = 0) {
  if (itemTop - covered < top) return Math.max(0, itemTop - covered);
  if (itemTop + itemHeight > top + height) return itemTop + itemHeight - height;
  return top;
}

// The items [first, last) that a view scrolled to `top` shows, by the geometry that
// useWindowedLines leaves in its layout record.
export function itemsInView(layout, top, count) {
  if (!layout || !(layout.pitch > 0)) return { first: 0, last: count };
  const line = (y) => Math.floor((y - layout.start) / layout.pitch);
  const first = Math.max(0, line(top) * layout.columns);
  const last = Math.min(count, (line(top + layout.height) + 1) * layout.columns);
  return { first, last };
}

// Where the item at `index` lies in the scrolled content, by the same record.
export function itemSpan(layout, index) {
  const line = Math.floor(index / Math.max(1, layout.columns));
  return { top: layout.start + line * layout.pitch, height: layout.size || layout.pitch };
}

// The distance from the top of the scrolled content to the element, by the offsets of
// its positioned ancestors (a transform that eases the content in does not count).
export function offsetWithin(el, scroller) {
  let top = 0;
  let at = el;
  while (at && at !== scroller) {
    top += at.offsetTop;
    at = at.offsetParent;
  }
  if (at === scroller) return top;
  return el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
}

// The number of columns the grid lays out now (the tracks of its computed template).
export function columnCount(grid) {
  if (!grid) return 1;
  const tracks = window.getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length;
  return Math.max(1, tracks);
}

const sameWindow = (a, b) =>
  a.first === b.first && a.last === b.last && a.columns === b.columns && a.pitch === b.pitch;

// Keeps the rendered lines of `count` items in step with the scrolling element.
// `measure` gives { start, pitch, size, columns, covered } (the offset of the first line in
// the scrolled content, the distance from one line to the next, the height of an item,
// the items per line, the height of a sticky heading over the view), or null while the
// content is not there. `layout` receives the geometry and the items rendered, for
// the keyboard and the thumbnail loader.
export function useWindowedLines({ scroller, count, measure, layout }) {
  const [view, setView] = useState({ first: 0, last: 0, columns: 1, pitch: 0 });
  const viewRef = useRef(view);
  viewRef.current = view;

  // A scroll that leaves the view within the rendered lines moves them in a task of its
  // own, after the frame that scrolls: the lines beyond the edge still cover the view,
  // and that frame has only the scroll to paint, not the script and the layout of the
  // new lines as well.
  const later = useRef(null);

  // `how`: 'scroll' from a scroll event; true renders now, within the event or task;
  // false lets React render as it will.
  const update = useCallback(
    (how) => {
      const el = scroller.current;
      const m = measure();
      if (!el || !m) return;
      const columns = Math.max(1, m.columns || 1);
      const lines = Math.ceil(count / columns);
      // Without a layout (before the first one, or in a document without any) the window's
      // height stands in for the view's.
      const height = el.clientHeight || window.innerHeight;
      const prev = viewRef.current;
      const keep = prev.columns === columns && prev.pitch === m.pitch ? prev : null;
      const top = el.scrollTop;
      const r = linesFor({ top, height, start: m.start, pitch: m.pitch, lines }, keep);
      let next = { first: r.first, last: r.last, columns, pitch: m.pitch };
      const covered = keep && m.start + keep.first * keep.pitch <= top && top + height <= m.start + keep.last * keep.pitch;
      if (how === 'scroll' && covered && !sameWindow(next, prev)) {
        next = prev;
        later.current?.();
      }
      if (layout) {
        layout.current = {
          ...m,
          columns,
          height,
          first: next.first * columns,
          last: Math.min(count, next.last * columns),
          refresh: () => update(true),
        };
      }
      if (sameWindow(next, prev)) return;
      viewRef.current = next;
      if (how) flushSync(() => setView(next));
      else setView(next);
    },
    [scroller, measure, count, layout],
  );

  // After every render: a new count, a first measurement or a new pitch moves the block
  // before the frame is painted. Nothing is rendered again when the block stays.
  useLayoutEffect(() => update(false));

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return undefined;
    // A scroll that leaves the rendered lines renders within its event, so that the frame
    // that scrolls shows the new rows.
    const onScroll = () => update('scroll');
    const onResize = () => update(false);
    const channel = new MessageChannel();
    let pending = false;
    channel.port1.onmessage = () => {
      pending = false;
      update(true);
    };
    later.current = () => {
      if (pending) return;
      pending = true;
      channel.port2.postMessage(null);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', onResize);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(onResize) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onResize);
      observer?.disconnect();
      later.current = null;
      channel.port1.close();
    };
  }, [scroller, update]);

  const lines = Math.ceil(count / view.columns);
  const first = Math.min(view.first, lines);
  const last = Math.min(view.last, lines);
  return {
    columns: view.columns,
    pitch: view.pitch,
    first: first * view.columns,
    last: Math.min(count, last * view.columns),
    // The room of the lines not rendered, above and below those that are.
    spacing: { paddingTop: first * view.pitch, paddingBottom: (lines - last) * view.pitch },
  };
}
