// The browser's keys, while no dialog is open and no field has the focus.
import { useEffect } from 'react';
import { moveSelection } from '../selection.js';
import { shortcutFor } from '../shortcuts.js';
import { columnCount, itemSpan, revealTop } from '../windowing.js';
import { useLatest } from './useLatest.js';

export function useBrowserKeys({
  blocked,
  selection,
  visible,
  busyId,
  currentView,
  setSelection,
  setCtxMenu,
  setSettingsTab,
  setCurrentView,
  reloadList,
  actions,
  gridRef,
  scrollerRef,
  layoutRef,
}) {
  const latest = useLatest({ blocked, selection, visible, busyId, currentView });

  // The arrows move the selection and scroll the item they reach into view.
  const moveByArrow = (key, shift) => {
    const { selection: sel, visible: items, currentView: view } = latest.current;
    const grid = view === 'grid';
    const columns = grid ? columnCount(gridRef.current) : 1;
    const keysShown = items.map((i) => i.key);
    const moved = moveSelection(key, sel, keysShown, shift, grid, columns);
    if (!moved) return;
    setSelection(moved.selection);
    // The item may lie beyond the rows in the document: scrolled to by its position.
    const index = keysShown.indexOf(moved.key);
    window.requestAnimationFrame(() => {
      const el = scrollerRef.current;
      const layout = layoutRef.current;
      if (!el || !layout) return;
      const span = itemSpan(layout, index);
      const top = revealTop(el.scrollTop, el.clientHeight, span.top, span.height, layout.covered);
      if (top === el.scrollTop) return;
      el.scrollTop = top;
      layout.refresh();
    });
  };

  // Each key press that names an action (shortcuts.js) runs it.
  const runShortcut = (hit, e) => {
    const { selection: sel, busyId: busy } = latest.current;
    switch (hit.action) {
      case 'settings':
        return setSettingsTab('general');
      case 'shortcuts':
        return setSettingsTab('shortcuts');
      case 'lock':
        return actions.lockNow();
      case 'add':
        return actions.pickFilesToHide();
      case 'newFolder':
        return actions.startNewFolder();
      case 'selectAll':
        return actions.selectAll();
      case 'move':
        return sel.length ? actions.openMoveDialog(sel) : undefined;
      case 'restore':
        return hit.item && busy === null ? actions.restoreWithDialog(hit.item.file) : undefined;
      case 'list':
        return setCurrentView('list');
      case 'grid':
        return setCurrentView('grid');
      case 'openDefault':
        return hit.item && busy === null ? actions.openWithDefault(hit.item.file) : undefined;
      case 'reload':
        return reloadList().catch(() => {});
      case 'delete':
        return hit.item ? actions.deleteFolderItem(hit.item.folder) : undefined;
      case 'up':
        return actions.goToParent();
      case 'clear':
        return setSelection([]);
      case 'activate':
        return actions.activateItem(hit.item);
      case 'rename':
        return actions.startRename(hit.item.folder);
      case 'arrow':
        return moveByArrow(hit.key, e.shiftKey);
      default:
        return undefined;
    }
  };

  const shortcut = useLatest(runShortcut);

  useEffect(() => {
    const onKey = (e) => {
      const now = latest.current;
      if (now.blocked) return;
      const tag = e.target && e.target.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA') return;
      const single = now.selection.length === 1 ? (now.visible.find((i) => i.key === now.selection[0]) ?? null) : null;
      const hit = shortcutFor(e, { single, busy: now.busyId !== null, visible: now.visible.length });
      if (!hit) return;
      if (!hit.keepDefault) e.preventDefault();
      setCtxMenu(null);
      shortcut.current(hit, e);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
