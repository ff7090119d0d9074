// The selection is an ordered list of item keys; the last one added is the anchor of
// keyboard movement.

// A click: with Ctrl or Cmd the item toggles (added at the end); without, it is alone.
export function clickSelection(selection, key, toggle) {
  if (!toggle) return [key];
  return selection.includes(key) ? selection.filter((k) => k !== key) : [...selection, key];
}

// A right click keeps a selection that holds the item, else selects the item alone.
export const contextSelection = (selection, key) => (selection.includes(key) ? selection : [key]);

// What a drag started on an item carries: the whole selection when the item is in it.
export const dragKeysFor = (selection, key) => (selection.includes(key) ? selection : [key]);

// Arrow keys, Home and End over the visible items (their keys in display order), in a list
// (one column) or a grid of `columns`. Gives the new selection and the key moved to.
export function moveSelection(key, selection, visibleKeys, shift, grid, columns) {
  const count = visibleKeys.length;
  if (count === 0) return null;
  const anchor = selection.length ? visibleKeys.indexOf(selection[selection.length - 1]) : -1;
  const c = grid ? Math.max(1, columns) : 1;
  const step = { ArrowUp: -c, ArrowDown: c, ArrowLeft: grid ? -1 : 0, ArrowRight: grid ? 1 : 0 }[key] ?? 0;
  let position;
  if (key === 'Home') position = 0;
  else if (key === 'End') position = count - 1;
  else if (anchor < 0) position = 0;
  else position = Math.min(count - 1, Math.max(0, anchor + step));
  const target = visibleKeys[position];
  const next = shift ? [...selection.filter((k) => k !== target), target] : [target];
  return { selection: next, key: target };
}
