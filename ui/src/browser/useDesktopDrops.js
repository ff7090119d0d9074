// Files dragged in from the desktop: the folder they hover, and the hiding run where they drop.
import { useEffect, useState } from 'react';
import { listen } from '../bridge.js';
import { cssPoint, dropTargetAt } from '../hiding.js';
import { useLatest } from './useLatest.js';

export function useDesktopDrops({ blocked, currentFolder, onDrop }) {
  const [osDrag, setOsDrag] = useState(null);
  const latest = useLatest({ blocked, currentFolder, onDrop });

  // Nothing is taken while a dialog is open.
  useEffect(() => {
    let alive = true;
    const offs = [];
    const on = (event, handler) =>
      listen(event, (message) => {
        if (!latest.current.blocked) handler(message.payload || {});
      }).then(
        (off) => (alive ? offs.push(off) : off()),
        () => {},
      );
    const targetOf = (payload) => {
      if (!payload.position) return undefined;
      const p = cssPoint(payload.position, window.devicePixelRatio);
      return dropTargetAt(document, p.x, p.y);
    };
    const hover = (payload) => setOsDrag({ over: targetOf(payload) });
    on('drag-enter', hover);
    on('drag-over', hover);
    on('drag-leave', () => setOsDrag(null));
    on('drag-drop', (payload) => {
      const target = targetOf(payload);
      setOsDrag(null);
      const paths = Array.isArray(payload.paths) ? payload.paths : [];
      latest.current.onDrop(paths, target === undefined ? latest.current.currentFolder : target);
    });
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
  }, []);

  return osDrag;
}
