import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';

// The platform is read once when the page's script loads: settle it before any import.
vi.hoisted(() => Object.defineProperty(window.navigator, 'platform', { value: 'MacIntel', configurable: true }));

const { SettingsCornerButton } = await import('../src/common.jsx');
const { default: SettingsDialog } = await import('../src/SettingsDialog.jsx');
const { setLang } = await import('../src/prefs.js');
const { isMac } = await import('../src/keys.js');
const { rowText } = await import('./table.js');


afterEach(cleanup);

describe('on a Mac', () => {
  test('the table shows symbols, with no plus signs', () => {
    expect(isMac).toBe(true);
    setLang('pt');
    render(<SettingsDialog initialTab="shortcuts" vault onClose={() => {}} />);
    expect([...document.querySelectorAll('h4')].map((h) => h.textContent)).toEqual([
      'Geral',
      'Arquivos e pastas',
      'Navegação',
      'Visualizador de imagens',
    ]);
    expect(rowText('Abrir preferências')).toBe('⌘ ,');
    expect(rowText('Excluir pasta')).toBe('⌘ ⌫');
    expect(rowText('Voltar uma pasta')).toBe('⌘ ↑ / ⌫');
    expect(rowText('Nova pasta')).toBe('⌘ ⇧ N');
    expect(rowText('Mover a seleção')).toBe('↑ ↓ ← →');
    expect(rowText('Primeiro / último item')).toBe('Home / End');
    expect(rowText('Limpar seleção')).toBe('esc');
  });

  test('the corner button names the command and comma keys', () => {
    render(<SettingsCornerButton />);
    expect(document.querySelector('.corner-btn').title).toBe('Preferências (⌘,)');
  });
});
