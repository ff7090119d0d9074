import { describe, expect, test } from 'vitest';
import { comboLabel, detectMac, keySymbol, shortcutTable, visibleSections } from '../src/keys.js';

describe('comboLabel', () => {
  test.each([
    ['Ctrl+,', '⌘,'],
    ['Ctrl+L', '⌘L'],
    ['Ctrl+Shift+N', '⇧⌘N'],
    ['Ctrl+1', '⌘1'],
    ['Ctrl+O', '⌘O'],
    ['Ctrl+S', '⌘S'],
    ['Ctrl+M', '⌘M'],
    ['Enter', '↩'],
    ['Ctrl+Enter', '⌘↩'],
    ['Ctrl+Backspace', '⌘⌫'],
    ['Del', '⌫'],
    ['Shift+Ctrl+Alt+X', '⌥⇧⌘X'],
    ['Ctrl+Alt+Shift+F2', '⌥⇧⌘F2'],
    ['Esc', 'esc'],
  ])('on a Mac %s is written %s', (text, mac) => {
    expect(comboLabel(text, true)).toBe(mac);
  });

  test('elsewhere every text stays as it is', () => {
    for (const text of ['Ctrl+,', 'Ctrl+Shift+N', 'Del', 'Enter']) expect(comboLabel(text, false)).toBe(text);
    expect(keySymbol('Ctrl', false)).toBe('Ctrl');
    expect(keySymbol('F5', true)).toBe('F5');
  });

  test.each([
    ['MacIntel', '', true],
    ['iPhone', '', true],
    ['', 'Mozilla/5.0 (iPad; CPU OS 17_0)', true],
    ['Linux x86_64', 'Mozilla/5.0 (Macintosh)', false],
    ['Win32', '', false],
    ['macintel', '', false],
  ])('platform %j and agent %j: Mac %s', (platform, agent, mac) => {
    expect(detectMac(platform, agent)).toBe(mac);
  });
});

describe('shortcut table', () => {
  const row = (table, label) => table.flatMap((s) => s.items).find((r) => r.label === label);

  test('outside the vault only the two general rows are listed; inside, all four sections', () => {
    const outside = visibleSections(shortcutTable(false), false);
    expect(outside.map((s) => s.title)).toEqual(['scGeneral']);
    expect(outside[0].items.map((r) => r.label)).toEqual(['scSettings', 'scShortcuts']);
    const inside = visibleSections(shortcutTable(false), true);
    expect(inside.map((s) => s.title)).toEqual(['scGeneral', 'scFiles', 'scNav', 'scViewer']);
    expect(inside.flatMap((s) => s.items)).toHaveLength(20);
  });

  test('delete and up differ between a Mac and elsewhere', () => {
    expect(row(shortcutTable(true), 'scDelete').keys).toEqual([['Ctrl', 'Backspace']]);
    expect(row(shortcutTable(false), 'scDelete').keys).toEqual([['Delete']]);
    expect(row(shortcutTable(true), 'scUp').keys).toEqual([['Ctrl', '↑'], ['Backspace']]);
    expect(row(shortcutTable(false), 'scUp').keys).toEqual([['Backspace'], ['Alt', '↑']]);
  });
});
