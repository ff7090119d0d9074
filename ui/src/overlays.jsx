// The vault browser's floating parts: the right-click menu, the drag label and the
// full-window image viewer.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { vaultApi } from './api.js';
import { errorText } from './errors.js';
import { ChevronIcon, CloseIcon } from './icons.jsx';
import { humanSize, isImage } from './items.js';
import { comboLabel, isMac } from './keys.js';
import { Picture } from './Picture.jsx';
import { usePrefs } from './prefs.js';

// The entries of the menu for an item (null: empty space), with `selectedCount` keys
// selected. Each is [text, hint, action], or 'hr' for a separator.
export function menuEntries(t, item, selectedCount, mac = isMac) {
  const hint = (combo) => comboLabel(combo, mac);
  if (!item) {
    return [
      [t.newFolder, hint('Ctrl+Shift+N'), 'newFolder'],
      [t.addFiles, hint('Ctrl+O'), 'add'],
    ];
  }
  const several = selectedCount > 1;
  const move = [several ? t.moveN(selectedCount) : t.moveTo, hint('Ctrl+M'), 'move'];
  if (several) return [move];
  if (item.kind === 'file') {
    const image = isImage(item.file.name);
    return [
      ...(image ? [[t.preview, hint('Enter'), 'open']] : []),
      [t.openDefault, hint(image ? 'Ctrl+Enter' : 'Enter'), 'openExternal'],
      [t.restoreDots, hint('Ctrl+S'), 'restore'],
      'hr',
      move,
    ];
  }
  return [
    [t.open, hint('Enter'), 'open'],
    [t.rename, 'F2', 'rename'],
    move,
    'hr',
    [t.deleteFolder, hint(mac ? 'Ctrl+Backspace' : 'Del'), 'remove'],
  ];
}

// Kept 8 px inside every edge of the window once its size is known.
const within = (at, size, room) => Math.max(8, Math.min(at, room - size - 8));
export const menuPosition = (x, y, width, height, innerWidth, innerHeight) => ({
  x: within(x, width, innerWidth),
  y: within(y, height, innerHeight),
});

export function CtxMenu({ menu, selectedCount, onClose, actions }) {
  const { t } = usePrefs();
  const box = useRef(null);
  const [pos, setPos] = useState({ x: menu.x, y: menu.y });

  useLayoutEffect(() => {
    const r = box.current.getBoundingClientRect();
    setPos(menuPosition(menu.x, menu.y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [menu]);

  useEffect(() => {
    const onPress = (e) => {
      if (!box.current?.contains(e.target)) onClose();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);

  return (
    <div
      className="ctx-menu"
      role="menu"
      ref={box}
      style={{ left: `${pos.x}px`, top: `${pos.y}px` }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {menuEntries(t, menu.item, selectedCount).map((entry, i) =>
        entry === 'hr' ? (
          <hr key={i} />
        ) : (
          <button
            type="button"
            role="menuitem"
            key={i}
            onClick={() => {
              onClose();
              actions[entry[2]](menu.item);
            }}
          >
            <span>{entry[0]}</span>
            <kbd>{entry[1]}</kbd>
          </button>
        ),
      )}
    </div>
  );
}

export function DragGhost({ drag, targetLabel }) {
  return (
    <div className="drag-ghost" style={{ left: `${drag.x + 14}px`, top: `${drag.y + 10}px` }}>
      {drag.label}
      {drag.over !== undefined && <span>{` → ${targetLabel}`}</span>}
    </div>
  );
}

const stop = (e) => e.stopPropagation();

export function ImageViewer({ images, id, onChange, onClose, onOpen, onRestore }) {
  const { t } = usePrefs();
  // undefined while the answer is awaited, then a data URL or null.
  const [picture, setPicture] = useState(undefined);
  const [message, setMessage] = useState('');

  useEffect(() => {
    let current = true;
    setPicture(undefined);
    setMessage('');
    vaultApi.preview(id).then(
      (answer) => current && setPicture(typeof answer === 'string' && answer !== '' ? answer : null),
      (failure) => {
        if (!current) return;
        setPicture(null);
        setMessage(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [id]);

  const n = images.length;
  const p = images.findIndex((f) => f.id === id);
  const step = (d) => {
    if (n < 2 || p < 0) return;
    onChange(images[(p + d + n) % n].id);
  };
  const live = useRef(null);
  live.current = { step, onClose };

  useEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Escape') live.current.onClose();
      else if (e.key === 'ArrowRight') live.current.step(1);
      else if (e.key === 'ArrowLeft') live.current.step(-1);
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (p < 0) return null;
  const file = images[p];
  return (
    <div className="viewer" role="dialog" aria-modal="true" onClick={onClose}>
      <div className="viewer-bar" onClick={stop}>
        <span className="viewer-name" title={file.name}>
          {file.name}
        </span>
        <span className="viewer-meta">
          {humanSize(file.size)} · {t.progress(p + 1, n)}
        </span>
        <div className="viewer-actions">
          <button type="button" className="viewer-btn" onClick={() => onOpen(file)}>
            {t.openDefault}
          </button>
          <button type="button" className="viewer-btn" onClick={() => onRestore(file)}>
            {t.restore}
          </button>
          <button
            type="button"
            className="viewer-icon"
            aria-label={t.close}
            title={`${t.close} (Esc)`}
            onClick={onClose}
          >
            <CloseIcon size={18} />
          </button>
        </div>
      </div>
      <div className="viewer-stage">
        {n > 1 && (
          <button
            type="button"
            className="viewer-nav left"
            aria-label={t.prev}
            title={`${t.prev} (←)`}
            onClick={(e) => {
              e.stopPropagation();
              step(-1);
            }}
          >
            <ChevronIcon size={22} dir="left" />
          </button>
        )}
        {picture === undefined && <div className="spinner light" />}
        {typeof picture === 'string' && <Picture url={picture} role="img" aria-label={file.name} onClick={stop} />}
        {picture === null && <p className="viewer-empty">{message || t.cantShow}</p>}
        {n > 1 && (
          <button
            type="button"
            className="viewer-nav right"
            aria-label={t.next}
            title={`${t.next} (→)`}
            onClick={(e) => {
              e.stopPropagation();
              step(1);
            }}
          >
            <ChevronIcon size={22} />
          </button>
        )}
      </div>
    </div>
  );
}
