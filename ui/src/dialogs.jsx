// The vault browser's dialogs: hiding files, naming a folder, choosing where to move.
// None closes on a click outside it or on Escape: each has its own buttons.
import { useEffect, useMemo, useRef } from 'react';
import { CheckIcon, FolderIcon } from './icons.jsx';
import { moveTree } from './items.js';
import { usePrefs } from './prefs.js';
import { keepTabInside } from './SettingsDialog.jsx';

function Modal({ children, as = 'div', ...rest }) {
  const Box = as;
  return (
    <div className="modal-backdrop">
      <Box className="modal" role="dialog" aria-modal="true" onKeyDown={keepTabInside} {...rest}>
        {children}
      </Box>
    </div>
  );
}

// Cancel, then the dialog's own action, which takes the focus.
function Choice({ label, onCancel, onConfirm, focus }) {
  const { t } = usePrefs();
  return (
    <div className="row">
      <button type="button" className="btn outline" onClick={onCancel}>
        {t.cancel}
      </button>
      <button type="button" className="btn dark" ref={focus} onClick={onConfirm}>
        {label}
      </button>
    </div>
  );
}

// Takes the focus each time `when` changes (a new phase, a new dialog).
function useFocus(when) {
  const ref = useRef(null);
  useEffect(() => {
    ref.current?.focus();
  }, [when]);
  return ref;
}

// Calls `onShown` `delay` ms after the screen is first on display while `active` holds:
// an effect can run before the browser paints, and a slow frame (a long listing
// reloaded at once) would eat into the time the screen is seen. The second frame
// callback runs once the first frame has been painted.
function useAfterShown(active, delay, onShown) {
  useEffect(() => {
    if (!active) return undefined;
    let timer;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        timer = setTimeout(onShown, delay);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [active, delay, onShown]);
}

export function HideDialog({ state, targetLabel, onCancel, onHide, onClose }) {
  const { t } = usePrefs();
  const { items, phase, index, failures, refused = [] } = state;
  const n = items.length;
  const focus = useFocus(phase);
  // Only a run where nothing failed closes by itself; a failure list waits for the user.
  useAfterShown(phase === 'done' && failures.length === 0, 1400, onClose);

  if (phase === 'confirm') {
    const [before, after] = t.protectedIn(n);
    return (
      <Modal>
        <h3>{t.hideQ(n)}</h3>
        <div className="file-chips">
          {items.slice(0, 4).map((item, i) => (
            <code className="filename" key={i}>
              {item.name}
            </code>
          ))}
          {n > 4 && <span className="more">{t.andMore(n - 4)}</span>}
        </div>
        <p>
          {before} <b>{targetLabel}</b>
          {after ? ` ${after}` : ''}.
        </p>
        <Choice label={t.hideBtn(n)} onCancel={onCancel} onConfirm={onHide} focus={focus} />
      </Modal>
    );
  }
  if (phase === 'working') {
    return (
      <Modal>
        <div className="state">
          <div className="spinner" />
          <h3>{t.protecting}</h3>
          {n > 1 && (
            <>
              <p className="progress-label">{t.progress(index + 1, n)}</p>
              <div className="progress">
                <i style={{ width: `${(index / n) * 100}%` }} />
              </div>
            </>
          )}
        </div>
      </Modal>
    );
  }
  if (failures.length === 0) {
    return (
      <Modal>
        <div className="state">
          <div className="done-mark">
            <CheckIcon size={24} />
          </div>
          <h3>{t.doneTitle(n)}</h3>
        </div>
      </Modal>
    );
  }
  return (
    <Modal>
      <h3>{failures.length === n + refused.length ? t.failAll : t.failSome}</h3>
      <ul className="fail-list">
        {failures.map((f, i) => (
          <li key={i}>
            <b>{f.name}</b> <span>{f.error}</span>
          </li>
        ))}
      </ul>
      <p className="muted">{t.originalsKept}</p>
      <div className="row">
        <button type="button" className="btn dark" ref={focus} onClick={onClose}>
          {t.close}
        </button>
      </div>
    </Modal>
  );
}

export function FolderDialog({ state, onChange, onCancel, onSubmit }) {
  const { t } = usePrefs();
  const create = state.mode === 'create';
  const input = useFocus(null);
  return (
    <Modal
      as="form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!state.busy && state.value.trim() !== '') onSubmit();
      }}
    >
      <h3>{create ? t.newFolder : t.renameFolder}</h3>
      <input
        ref={input}
        className="text-input"
        type="text"
        value={state.value}
        maxLength={120}
        disabled={state.busy}
        onFocus={(e) => e.target.select()}
        onChange={(e) => onChange(e.target.value)}
      />
      {state.error && <p className="field-error">{state.error}</p>}
      <div className="row">
        <button type="button" className="btn outline" onClick={onCancel}>
          {t.cancel}
        </button>
        <button type="submit" className="btn dark" disabled={state.busy || state.value.trim() === ''}>
          {create ? t.createFolder : t.save}
        </button>
      </div>
    </Modal>
  );
}

export function MoveDialog({ state, folders, onTarget, onCancel, onMove }) {
  const { t, lang } = usePrefs();
  // The language changes the collator, hence the order of the rows.
  const rows = useMemo(() => moveTree(folders, state.folders), [folders, state.folders, lang]);
  const count = state.files.length + state.folders.length;
  const focus = useFocus(null);
  const row = (id, depth, name, disabled) => (
    <button
      type="button"
      key={id ?? '__root__'}
      className={state.target === id ? 'tree-row on' : 'tree-row'}
      style={{ paddingLeft: `${12 + 18 * depth}px` }}
      disabled={disabled}
      onClick={() => onTarget(id)}
    >
      <FolderIcon size={16} />
      <span className="tree-name" title={name}>
        {name}
      </span>
    </button>
  );
  return (
    <Modal>
      <h3>{count === 1 ? t.moveTo : t.moveN(count)}</h3>
      <div className="tree">
        {row(null, 0, t.home, false)}
        {rows.map((r) => row(r.folder.id, r.depth, r.folder.name, r.blocked))}
      </div>
      <Choice label={t.move} onCancel={onCancel} onConfirm={onMove} focus={focus} />
    </Modal>
  );
}
