// How the page writes key combinations. The table is for display only.

export function detectMac(platform, userAgent) {
  const name = platform || userAgent || '';
  return /Mac|iPhone|iPad/.test(name);
}

export const isMac = detectMac(window.navigator.platform, window.navigator.userAgent);

export const keySymbols = {
  Ctrl: '⌘',
  Alt: '⌥',
  Shift: '⇧',
  Enter: '↩',
  Backspace: '⌫',
  Delete: '⌫',
  Del: '⌫',
  Esc: 'esc',
};

// Ctrl or Command with the comma key opens the settings.
export const isSettingsCombo = (e) => (e.ctrlKey || e.metaKey) && e.key === ',';

export const modifierOrder = ['⌥', '⇧', '⌘'];

export const keySymbol = (name, mac = isMac) => (mac ? (keySymbols[name] ?? name) : name);

export function comboLabel(text, mac = isMac) {
  if (!mac) return text;
  const parts = text.split('+').map((part) => keySymbol(part, true));
  const modifiers = modifierOrder.filter((symbol) => parts.includes(symbol));
  return [...modifiers, ...parts.filter((part) => !modifierOrder.includes(part))].join('');
}

export function shortcutTable(mac = isMac) {
  return [
    {
      title: 'scGeneral',
      items: [
        { keys: [['Ctrl', ',']], label: 'scSettings' },
        { keys: [['F1']], label: 'scShortcuts' },
        { keys: [['Ctrl', 'L']], label: 'scLock', vaultOnly: true },
      ],
    },
    {
      title: 'scFiles',
      vaultOnly: true,
      items: [
        { keys: [['Ctrl', 'O']], label: 'scAdd' },
        { keys: [['Ctrl', 'Shift', 'N']], label: 'scNewFolder' },
        { keys: [['Enter']], label: 'scOpen' },
        { keys: [['Ctrl', 'Enter']], label: 'scOpenDefault' },
        { keys: [['Ctrl', 'S']], label: 'scRestore' },
        { keys: [['F2']], label: 'scRename' },
        { keys: mac ? [['Ctrl', 'Backspace']] : [['Delete']], label: 'scDelete' },
        { keys: [['Ctrl', 'M']], label: 'scMove' },
        { keys: [['Ctrl', 'A']], label: 'scSelectAll' },
        { keys: [['Esc']], label: 'scClear' },
      ],
    },
    {
      title: 'scNav',
      vaultOnly: true,
      items: [
        { keys: [['↑', '↓', '←', '→']], label: 'scArrows' },
        { keys: [['Home'], ['End']], label: 'scHomeEnd' },
        { keys: mac ? [['Ctrl', '↑'], ['Backspace']] : [['Backspace'], ['Alt', '↑']], label: 'scUp' },
        { keys: [['Ctrl', '1'], ['Ctrl', '2']], label: 'scViews' },
        { keys: [['F5']], label: 'scRefresh' },
      ],
    },
    {
      title: 'scViewer',
      vaultOnly: true,
      items: [
        { keys: [['←'], ['→']], label: 'scPrevNext' },
        { keys: [['Esc']], label: 'scCloseViewer' },
      ],
    },
  ];
}

export const ShortcutTable = shortcutTable();

// Outside the vault only the shortcuts that work there are listed.
export function visibleSections(table, vault) {
  if (vault) return table;
  return table
    .filter((section) => !section.vaultOnly)
    .map((section) => ({ ...section, items: section.items.filter((row) => !row.vaultOnly) }));
}
