// Bringing files into the vault: every path is checked first, then the accepted ones are
// hidden one after another. The core is asked strictly one path at a time.
import { errorText } from './errors.js';
import { currentDict } from './prefs.js';

// The shell hands a path that JSON cannot carry exactly (its name is not UTF-8)
// as {invalid: its name for display}. Gives that name, or null for a real path.
export function uncarriedName(path) {
  return path !== null && typeof path === 'object' && typeof path.invalid === 'string' ? path.invalid : null;
}

// Gives the accepted files ({path, name}), the files refused before any call
// ({name, error}: a path that could not be carried exactly is never asked
// about, lest the core be given another path) and the text of the last
// refusal of the core ('' for none).
export async function inspectPaths(paths, inspect) {
  const items = [];
  const refused = [];
  let lastFailure = '';
  for (const path of paths) {
    const uncarried = uncarriedName(path);
    if (uncarried !== null) {
      refused.push({ name: uncarried, error: currentDict().errors.badName });
      continue;
    }
    try {
      const info = await inspect(path);
      items.push({ path, name: info.name });
    } catch (failure) {
      lastFailure = errorText(failure);
    }
  }
  return { items, refused, lastFailure };
}

// The toast after an intake with refusals: only the last one is told.
export function refusalText(t, accepted, lastFailure) {
  if (!lastFailure) return '';
  return accepted > 0 ? `${t.someIgnored} ${lastFailure}` : lastFailure;
}

// Hides every item in order; a failure is noted and the run goes on. Gives the failures.
export async function hideAll(items, target, hide, onIndex) {
  const failures = [];
  for (let i = 0; i < items.length; i += 1) {
    onIndex(i);
    try {
      await hide(items[i].path, target);
    } catch (failure) {
      failures.push({ name: items[i].name, error: errorText(failure) });
    }
  }
  return failures;
}

// The open-file dialog answers a list, one path or nothing.
export function pickedPaths(answer) {
  if (Array.isArray(answer)) return answer;
  return typeof answer === 'string' || uncarriedName(answer) !== null ? [answer] : [];
}

// Files dragged in from the desktop: positions are physical pixels of the content.
export const cssPoint = (position, ratio) => {
  const r = ratio || 1;
  return { x: position.x / r, y: position.y / r };
};

// The drop target at a point: a folder id, null for the top level, undefined for none.
export function dropTargetAt(doc, x, y) {
  const hit = doc.elementFromPoint(x, y);
  const target = hit && hit.closest('[data-drop]');
  if (!target) return undefined;
  const value = target.getAttribute('data-drop');
  return value === '__root__' ? null : value;
}

// The least distance, in CSS pixels, that turns a press on an item into a drag.
export const dragThreshold = 6;
export const dragStarts = (armed, x, y) => Math.hypot(x - armed.x, y - armed.y) >= dragThreshold;
