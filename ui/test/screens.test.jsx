import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import AppRoot from '../src/AppRoot.jsx';
import SettingsDialog from '../src/SettingsDialog.jsx';
import { rowText } from './table.js';
import { setLang, setTheme } from '../src/prefs.js';

// A stand-in for the shell's bridge: answers by command name and records every call.
function fakeBridge(handlers) {
  const calls = [];
  window.__BURROWLOCK__ = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      const handler = handlers[cmd];
      return handler ? handler(args) : Promise.reject(`unknown command ${cmd}`);
    },
    listen: () => Promise.resolve(() => {}),
  };
  return calls;
}

const commands = (calls, name) => calls.filter(([cmd]) => cmd === name);

async function start(handlers) {
  const calls = fakeBridge({ list_files: () => Promise.resolve({ folders: [], files: [] }), ...handlers });
  render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
  await act(async () => {});
  return calls;
}

beforeEach(() => {
  setLang('pt');
  setTheme('system');
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  delete window.__BURROWLOCK__;
});

describe('AppRoot', () => {
  test.each([
    ['none', () => Promise.resolve('none'), 'Crie seu cofre.'],
    ['a failed status', () => Promise.reject('boom'), 'Crie seu cofre.'],
    ['locked', () => Promise.resolve('locked'), 'Seu cofre está bloqueado.'],
  ])('%s shows its screen, after one status call', async (_, status, text) => {
    const calls = await start({ status });
    expect(screen.getByText(text)).toBeTruthy();
    expect(commands(calls, 'status')).toEqual([['status', {}]]);
  });

  test('unlocked opens the vault browser, and locking it shows the unlock screen', async () => {
    const user = userEvent.setup();
    const calls = await start({
      status: () => Promise.resolve('unlocked'),
      lock: () => Promise.resolve(null),
    });
    await user.click(screen.getByRole('button', { name: 'Bloquear' }));
    expect(commands(calls, 'lock')).toHaveLength(1);
    expect(screen.getByText('Seu cofre está bloqueado.')).toBeTruthy();
  });

  test('a page loaded again after its process ended says so once, until the next key press', async () => {
    window.history.replaceState(null, '', '/index.html#reloaded');
    await start({ status: () => Promise.resolve('locked') });
    expect(document.querySelector('.page-notice').textContent).toBe('A tela parou inesperadamente e foi recarregada.');
    expect(window.location.hash).toBe('');
    fireEvent.keyDown(window, { key: 'a' });
    expect(document.querySelector('.page-notice')).toBeNull();
    cleanup();
    await start({ status: () => Promise.resolve('locked') });
    expect(document.querySelector('.page-notice')).toBeNull();
  });
});

describe('SetupScreen', () => {
  const fields = () => ({
    key: screen.getByLabelText('Criar chave de acesso'),
    confirm: screen.getByLabelText('Confirmar chave'),
    ack: screen.getByRole('checkbox'),
    submit: screen.getByRole('button', { name: 'Criar cofre' }),
  });

  test.each([
    ['123456789', '123456789', true, 'A chave precisa ter pelo menos 10 caracteres.'],
    ['1234567890', '1234567891', true, 'As chaves não coincidem.'],
    ['1234567890', '1234567890', false, 'Confirme que você entende o risco de perder a chave.'],
  ])('key %j, confirmation %j, ticked %s: %s and no call', async (key, confirm, tick, message) => {
    const user = userEvent.setup();
    const calls = await start({ status: () => Promise.resolve('none') });
    const f = fields();
    await user.type(f.key, key);
    await user.type(f.confirm, confirm);
    if (tick) await user.click(f.ack);
    await user.click(f.submit);
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(screen.getByRole('alert').className).toBe('error show');
    expect(commands(calls, 'create_vault')).toHaveLength(0);
  });

  test('a good key creates the vault and opens the browser', async () => {
    const user = userEvent.setup();
    const calls = await start({ status: () => Promise.resolve('none'), create_vault: () => Promise.resolve(null) });
    const f = fields();
    expect(document.activeElement).toBe(f.key);
    await user.type(f.key, 'correct horse battery');
    await user.type(f.confirm, 'correct horse battery{Enter}');
    expect(screen.getByRole('alert').textContent).toBe('Confirme que você entende o risco de perder a chave.');
    await user.click(f.ack);
    await user.click(f.submit);
    expect(commands(calls, 'create_vault')).toEqual([['create_vault', { key: 'correct horse battery' }]]);
    expect(screen.getByRole('button', { name: 'Bloquear' })).toBeTruthy();
  });

  test('a refusal of the core shows translated, keeps the fields, and the screen can try again', async () => {
    const user = userEvent.setup();
    setLang('en');
    // Five characters outside the BMP pass the page's count; the core counts five.
    const key = '😀😀😀😀😀';
    const calls = await start({
      status: () => Promise.resolve('none'),
      create_vault: () => Promise.reject('A chave precisa ter pelo menos 10 caracteres.'),
    });
    await user.type(screen.getByLabelText('Create access key'), key);
    await user.type(screen.getByLabelText('Confirm key'), key);
    await user.click(screen.getByRole('checkbox'));
    await user.click(screen.getByRole('button', { name: 'Create vault' }));
    expect(commands(calls, 'create_vault')).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe('The key must have at least 10 characters.');
    expect(screen.getByLabelText('Create access key').value).toBe(key);
    expect(screen.getByRole('checkbox').checked).toBe(true);
    expect(screen.getByRole('button', { name: 'Create vault' }).disabled).toBe(false);
  });

  test('the meter shows while a key is typed and re-labels when the language changes', async () => {
    const user = userEvent.setup();
    await start({ status: () => Promise.resolve('none') });
    expect(document.querySelector('.meter')).toBeNull();
    await user.type(screen.getByLabelText('Criar chave de acesso'), 'abc');
    expect(document.querySelector('.meter-bars').dataset.score).toBe('1');
    expect(document.querySelector('.meter-label').textContent).toBe('Fraca');
    act(() => setLang('fr'));
    expect(document.querySelector('.meter-label').textContent).toBe('Faible');
    expect(document.querySelector('.meter-hint').textContent).toBe('Utilisez au moins 10 caractères.');
  });
});

describe('UnlockScreen', () => {
  test('a wrong key shakes the field, shows the translated sentence and keeps the key', async () => {
    const user = userEvent.setup();
    setLang('de');
    const calls = await start({ status: () => Promise.resolve('locked'), unlock: () => Promise.reject('Chave incorreta.') });
    await user.type(screen.getByPlaceholderText('Zugangsschlüssel'), 'not the key{Enter}');
    expect(commands(calls, 'unlock')).toEqual([['unlock', { key: 'not the key' }]]);
    expect(screen.getByRole('alert').textContent).toBe('Falscher Schlüssel.');
    const first = screen.getByPlaceholderText('Zugangsschlüssel');
    expect(first.closest('label').hasAttribute('data-shake')).toBe(true);
    expect(first.value).toBe('not the key');
    expect(document.activeElement).toBe(first);

    await user.keyboard('{Enter}');
    const second = screen.getByPlaceholderText('Zugangsschlüssel');
    expect(commands(calls, 'unlock')).toHaveLength(2);
    expect(second).not.toBe(first);
    expect(second.closest('label').hasAttribute('data-shake')).toBe(true);

    // The message stays in the language it was produced in.
    act(() => setLang('en'));
    expect(screen.getByRole('alert').textContent).toBe('Falscher Schlüssel.');
  });

  test('the right key opens the browser; show key unmasks without submitting', async () => {
    const user = userEvent.setup();
    const calls = await start({ status: () => Promise.resolve('locked'), unlock: () => Promise.resolve(null) });
    const input = screen.getByPlaceholderText('Chave de acesso');
    expect(screen.getByRole('button', { name: 'Desbloquear' }).disabled).toBe(true);
    await user.type(input, 'the right key');
    expect(input.type).toBe('password');
    await user.click(screen.getByRole('button', { name: 'Mostrar chave' }));
    expect(input.type).toBe('text');
    await user.click(screen.getByRole('button', { name: 'Ocultar chave' }));
    expect(input.type).toBe('password');
    expect(commands(calls, 'unlock')).toHaveLength(0);
    await user.click(screen.getByRole('button', { name: 'Desbloquear' }));
    expect(commands(calls, 'unlock')).toEqual([['unlock', { key: 'the right key' }]]);
    expect(screen.getByRole('button', { name: 'Bloquear' })).toBeTruthy();
  });

  test('the support link asks the shell and ignores a failure', async () => {
    const user = userEvent.setup();
    const calls = await start({ status: () => Promise.resolve('locked'), open_support: () => Promise.reject('Não foi possível abrir o navegador.') });
    await user.click(screen.getByRole('button', { name: 'Ajuda e suporte' }));
    expect(commands(calls, 'open_support')).toEqual([['open_support', {}]]);
    expect(screen.getByRole('alert').textContent).toBe('');
  });
});

describe('SettingsDialog outside the vault', () => {
  test('F1 in the key field opens the shortcuts tab with the two general rows; Escape closes it', async () => {
    const user = userEvent.setup();
    await start({ status: () => Promise.resolve('locked') });
    await user.type(screen.getByPlaceholderText('Chave de acesso'), 'abc');
    await user.keyboard('{F1}');
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('tab', { selected: true }).textContent).toBe(' Atalhos de teclado');
    expect([...dialog.querySelectorAll('h4')].map((h) => h.textContent)).toEqual(['Geral']);
    expect([...dialog.querySelectorAll('.sc-row dt')].map((d) => d.textContent)).toEqual(['Abrir preferências', 'Mostrar atalhos']);
    // Ctrl and the comma, joined by a plus sign, away from a Mac.
    const settingsRow = dialog.querySelector('.sc-row dd');
    expect([...settingsRow.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Ctrl', ',']);
    expect(settingsRow.querySelector('.combo i').textContent).toBe('+');

    await user.keyboard('{Control>},{/Control}');
    expect(within(dialog).getByRole('tab', { selected: true }).textContent).toBe(' Geral');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByPlaceholderText('Chave de acesso').value).toBe('abc');
  });

  test('the gear opens the general tab; a language or theme choice applies at once and the dialog stays', async () => {
    const user = userEvent.setup();
    await start({ status: () => Promise.resolve('none') });
    const gear = screen.getByRole('button', { name: 'Preferências' });
    expect(gear.title).toBe('Preferências (Ctrl+,)');
    await user.click(gear);
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement.classList.contains('theme-opt')).toBe(true);
    expect(document.activeElement.textContent).toBe('Dispositivo');

    await user.click(within(dialog).getByRole('radio', { name: 'Deutsch' }));
    expect(within(screen.getByRole('dialog')).getByRole('heading', { level: 3 }).textContent).toBe('Einstellungen');
    expect(document.documentElement.lang).toBe('de-DE');
    expect(localStorage.getItem('bw-lang')).toBe('de');
    const chosen = screen.getByRole('radio', { name: 'Deutsch' });
    expect(chosen.getAttribute('aria-checked')).toBe('true');
    expect(chosen.querySelector('svg')).not.toBeNull();
    expect(screen.getByText('Erstelle deinen Tresor.')).toBeTruthy();

    await user.click(screen.getByRole('radio', { name: 'Dunkel' }));
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('bw-theme')).toBe('dark');
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  test('only a press that starts on the backdrop closes the dialog', async () => {
    const user = userEvent.setup();
    await start({ status: () => Promise.resolve('none') });
    await user.click(screen.getByRole('button', { name: 'Preferências' }));
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    fireEvent.mouseDown(document.querySelector('.modal-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

test('inside the vault, away from a Mac, the table joins keys with plus signs', () => {
  render(<SettingsDialog initialTab="shortcuts" vault onClose={() => {}} />);
  expect(document.querySelectorAll('h4')).toHaveLength(4);
  expect(rowText('Abrir preferências')).toBe('Ctrl + ,');
  expect(rowText('Excluir pasta')).toBe('Delete');
  expect(rowText('Voltar uma pasta')).toBe('Backspace / Alt + ↑');
  expect(rowText('Nova pasta')).toBe('Ctrl + Shift + N');
  expect(rowText('Mover a seleção')).toBe('↑ ↓ ← →');
  expect(rowText('Primeiro / último item')).toBe('Home / End');
  expect(rowText('Detalhes / miniaturas')).toBe('Ctrl + 1 / Ctrl + 2');
});
