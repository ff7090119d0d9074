// The vault browser's keys: the first test that matches a key press names its action.
// `single` is the one selected visible item (or null), `busy` whether a file is being
// opened or restored, `visible` the number of visible items. Gives null when nothing
// matches (the press is then the web view's).
const movementKeys = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);

export function shortcutFor(e, { single, busy, visible }) {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const file = single && single.kind === 'file' ? single : null;
  const folder = single && single.kind === 'folder' ? single : null;
  if (ctrl && key === ',') return { action: 'settings' };
  if (key === 'F1') return { action: 'shortcuts' };
  if (ctrl && key === 'l') return { action: 'lock' };
  if (ctrl && key === 'o') return { action: 'add' };
  if (ctrl && e.shiftKey && key === 'n') return { action: 'newFolder' };
  if (ctrl && key === 'a') return { action: 'selectAll' };
  if (ctrl && key === 'm') return { action: 'move' };
  if (ctrl && key === 's') return { action: 'restore', item: busy ? null : file };
  if (ctrl && key === '1') return { action: 'list' };
  if (ctrl && key === '2') return { action: 'grid' };
  if (ctrl && key === 'Enter') return { action: 'openDefault', item: busy ? null : file };
  if (key === 'F5' || (ctrl && key === 'r')) return { action: 'reload' };
  if (ctrl && key === 'Backspace') return { action: 'delete', item: folder };
  if (ctrl && key === 'ArrowUp') return { action: 'up' };
  if (key === 'Escape') return { action: 'clear', keepDefault: true };
  if ((key === 'Backspace' && !ctrl) || (e.altKey && key === 'ArrowUp')) return { action: 'up' };
  if (key === 'Enter' && single) return { action: 'activate', item: single };
  if (key === 'F2' && folder) return { action: 'rename', item: folder };
  if (key === 'Delete' && folder) return { action: 'delete', item: folder };
  if (movementKeys.has(key) && !e.altKey && visible > 0) return { action: 'arrow', key };
  return null;
}
