import { describe, expect, test } from 'vitest';
import { clickSelection, contextSelection, dragKeysFor, moveSelection } from '../src/selection.js';
import { shortcutFor } from '../src/shortcuts.js';
import { menuEntries, menuPosition } from '../src/overlays.jsx';
import { dictionaries } from '../src/dictionaries/index.js';

describe('pointer selection', () => {
  test.each([
    [['a', 'b'], 'c', false, ['c']],
    [['a', 'b'], 'c', true, ['a', 'b', 'c']],
    [['a', 'b'], 'a', true, ['b']],
  ])('a click on %j with %s, toggle %s', (sel, key, toggle, out) => {
    expect(clickSelection(sel, key, toggle)).toEqual(out);
  });

  test('a right click or a drag keeps a selection that holds the item', () => {
    expect(contextSelection(['a', 'b'], 'b')).toEqual(['a', 'b']);
    expect(contextSelection(['a', 'b'], 'c')).toEqual(['c']);
    expect(dragKeysFor(['a', 'b'], 'a')).toEqual(['a', 'b']);
    expect(dragKeysFor(['a', 'b'], 'z')).toEqual(['z']);
  });
});

describe('moveSelection', () => {
  const keys = ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'];
  test.each([
    ['ArrowDown', [], false, false, 1, ['0']],
    ['ArrowUp', [], false, true, 4, ['0']],
    ['End', ['3'], false, false, 1, ['9']],
    ['Home', ['3'], false, false, 1, ['0']],
    ['ArrowDown', ['1'], false, true, 4, ['5']],
    ['ArrowDown', ['8'], false, true, 4, ['9']],
    ['ArrowUp', ['1'], false, true, 4, ['0']],
    ['ArrowRight', ['1', '4'], false, false, 1, ['4']],
    ['ArrowRight', ['4'], false, true, 4, ['5']],
    ['ArrowDown', ['0', '1'], true, false, 1, ['0', '1', '2']],
    ['ArrowUp', ['0', '1', '2'], true, false, 1, ['0', '2', '1']],
    ['ArrowDown', ['gone'], false, false, 1, ['0']],
  ])('%s from %j, shift %s, grid %s of %d', (key, sel, shift, grid, columns, out) => {
    expect(moveSelection(key, sel, keys, shift, grid, columns).selection).toEqual(out);
  });

  test('nothing visible, nothing to move to', () => {
    expect(moveSelection('ArrowDown', [], [], false, false, 1)).toBeNull();
  });
});

describe('shortcutFor', () => {
  const fileItem = { kind: 'file', file: { id: 'x', name: 'a.txt' } };
  const folderItem = { kind: 'folder', folder: { id: 'd' } };
  const press = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  const ctx = (single = null, extra = {}) => ({ single, busy: false, visible: 3, ...extra });

  test.each([
    [press(',', { metaKey: true }), ctx(), 'settings'],
    [press('F1', { shiftKey: true }), ctx(), 'shortcuts'],
    [press('L', { ctrlKey: true, shiftKey: true }), ctx(), 'lock'],
    [press('N', { ctrlKey: true, shiftKey: true }), ctx(), 'newFolder'],
    [press('n', { ctrlKey: true }), ctx(), null],
    [press('a', { metaKey: true }), ctx(), 'selectAll'],
    [press('s', { ctrlKey: true }), ctx(null), 'restore'],
    [press('r', { ctrlKey: true }), ctx(), 'reload'],
    [press('F5'), ctx(), 'reload'],
    [press('Backspace', { metaKey: true }), ctx(folderItem), 'delete'],
    [press('Backspace'), ctx(folderItem), 'up'],
    [press('ArrowUp', { altKey: true }), ctx(), 'up'],
    [press('ArrowUp', { ctrlKey: true }), ctx(), 'up'],
    [press('Escape'), ctx(), 'clear'],
    [press('Enter'), ctx(null), null],
    [press('Enter'), ctx(fileItem), 'activate'],
    [press('Enter', { ctrlKey: true }), ctx(fileItem), 'openDefault'],
    [press('F2'), ctx(fileItem), null],
    [press('F2'), ctx(folderItem), 'rename'],
    [press('Delete'), ctx(fileItem), null],
    [press('Delete'), ctx(folderItem), 'delete'],
    [press('ArrowLeft'), ctx(null, { visible: 0 }), null],
    [press('End'), ctx(), 'arrow'],
    [press('ArrowDown', { altKey: true }), ctx(), null],
    [press('x'), ctx(), null],
  ])('%j with %j: %s', (e, context, action) => {
    expect(shortcutFor(e, context)?.action ?? null).toBe(action);
  });

  test('a busy file or a folder leaves restore and open with nothing to act on', () => {
    expect(shortcutFor(press('s', { ctrlKey: true }), ctx(fileItem, { busy: true })).item).toBeNull();
    expect(shortcutFor(press('Enter', { ctrlKey: true }), ctx(folderItem)).item).toBeNull();
    expect(shortcutFor(press('Escape'), ctx()).keepDefault).toBe(true);
  });
});

describe('context menu', () => {
  const t = dictionaries.en;
  const texts = (item, count, mac = false) =>
    menuEntries(t, item, count, mac).map((e) => (e === 'hr' ? '—' : `${e[0]} [${e[1]}]`));
  const image = { kind: 'file', file: { name: 'a.png' } };
  const doc = { kind: 'file', file: { name: 'a.txt' } };
  const folderItem = { kind: 'folder', folder: { name: 'x' } };

  test.each([
    [null, 0, false, ['New folder [Ctrl+Shift+N]', 'Add files [Ctrl+O]']],
    [
      image,
      1,
      false,
      ['Preview [Enter]', 'Open in default program [Ctrl+Enter]', 'Restore... [Ctrl+S]', '—', 'Move to... [Ctrl+M]'],
    ],
    [doc, 0, false, ['Open in default program [Enter]', 'Restore... [Ctrl+S]', '—', 'Move to... [Ctrl+M]']],
    [doc, 3, false, ['Move 3 items to... [Ctrl+M]']],
    [folderItem, 1, false, ['Open [Enter]', 'Rename [F2]', 'Move to... [Ctrl+M]', '—', 'Delete folder [Del]']],
    [folderItem, 1, true, ['Open [↩]', 'Rename [F2]', 'Move to... [⌘M]', '—', 'Delete folder [⌘⌫]']],
  ])('%j with %d selected (Mac %s)', (item, count, mac, out) => {
    expect(texts(item, count, mac)).toEqual(out);
  });

  test('the menu stays 8 px inside every edge', () => {
    expect(menuPosition(900, 600, 240, 200, 980, 660)).toEqual({ x: 732, y: 452 });
    expect(menuPosition(10, 20, 240, 200, 980, 660)).toEqual({ x: 10, y: 20 });
    expect(menuPosition(2, 0, 240, 200, 980, 660)).toEqual({ x: 8, y: 8 });
  });
});
