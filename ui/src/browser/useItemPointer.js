// The pointer on the rows and tiles: selecting, the menu, opening, and drags onto folders.
import { useEffect, useMemo, useRef, useState } from 'react';
import { dragStarts, dropTargetAt } from '../hiding.js';
import { dragLabel, folderKey } from '../items.js';
import { clickSelection, contextSelection, dragKeysFor } from '../selection.js';
import { useLatest } from './useLatest.js';

export function useItemPointer({ listing, currentFolder, selection, byKey, setSelection, setCtxMenu, actions }) {
  const [dragState, setDragState] = useState(null);
  const armed = useRef(null);
  const swallowClick = useRef(false);
  const latest = useLatest({ listing, currentFolder, selection, byKey, actions });

  // A press becomes a drag past a few pixels.
  useEffect(() => {
    const onMove = (e) => {
      const drag = armed.current;
      if (!drag) return;
      const now = latest.current;
      if (!drag.started) {
        if (!dragStarts(drag, e.clientX, e.clientY)) return;
        drag.started = true;
        drag.keys = dragKeysFor(now.selection, drag.key);
        if (!now.selection.includes(drag.key)) setSelection([drag.key]);
        drag.label = dragLabel(now.listing, drag.keys);
        setCtxMenu(null);
      }
      let over = dropTargetAt(document, e.clientX, e.clientY);
      if (over === (now.currentFolder ?? null) || (over && drag.keys.includes(folderKey(over)))) over = undefined;
      drag.over = over;
      setDragState({ keys: drag.keys, x: e.clientX, y: e.clientY, over, label: drag.label });
    };
    const onUp = () => {
      const drag = armed.current;
      armed.current = null;
      if (!drag || !drag.started) return;
      swallowClick.current = true;
      setTimeout(() => {
        swallowClick.current = false;
      }, 0);
      setDragState(null);
      if (drag.over !== undefined) latest.current.actions.moveKeys(drag.keys, drag.over);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, []);

  // One set of handlers for every row and tile, so that the memoised items keep them; the
  // item is found through the key the element carries.
  const handlers = useMemo(() => {
    const itemOf = (e) => latest.current.byKey.get(e.currentTarget.getAttribute('data-key'));
    return {
      onMouseDown: (e) => {
        if (e.button === 0) {
          armed.current = { key: e.currentTarget.getAttribute('data-key'), x: e.clientX, y: e.clientY, started: false };
        }
      },
      onClick: (e) => {
        e.stopPropagation();
        // The web view also reports a click for the secondary button; that one is the menu's.
        if (e.button !== 0) return;
        if (swallowClick.current) {
          swallowClick.current = false;
          return;
        }
        const key = e.currentTarget.getAttribute('data-key');
        setCtxMenu(null);
        const toggle = e.ctrlKey || e.metaKey;
        setSelection((sel) => clickSelection(sel, key, toggle));
      },
      onContextMenu: (e) => {
        e.preventDefault();
        e.stopPropagation();
        const item = itemOf(e);
        if (!item) return;
        setSelection((sel) => contextSelection(sel, item.key));
        setCtxMenu({ x: e.clientX, y: e.clientY, item });
      },
      onDoubleClick: (e) => {
        e.stopPropagation();
        const item = itemOf(e);
        if (item) latest.current.actions.activateItem(item);
      },
      onActivate: (item) => latest.current.actions.activateItem(item),
      onRestore: (file) => latest.current.actions.restoreWithDialog(file),
    };
  }, []);

  return { dragState, handlers };
}
