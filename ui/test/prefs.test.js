import { afterEach, describe, expect, test, vi } from 'vitest';

// Each test loads the frame afresh, as a page load would.
async function loadFrame() {
  vi.resetModules();
  const prefs = await import('../src/prefs.js');
  const errors = await import('../src/errors.js');
  return { ...prefs, ...errors };
}

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  setSystemDark(false);
});

describe('initial language and theme', () => {
  test.each([
    [null, ['fr-CA', 'en-US'], 'fr'],
    [null, ['zh-CN'], 'pt'],
    [null, ['EN-gb'], 'en'],
    [null, [], 'pt'],
    ['it', ['de-DE', 'en-US'], 'it'],
    ['en-US', ['de'], 'de'],
    ['EN', ['es-MX'], 'es'],
    ['xx', [], 'pt'],
  ])('stored %s with browser languages %j gives %s', async (stored, languages, lang) => {
    const { initialLang } = await loadFrame();
    expect(initialLang(stored, languages)).toBe(lang);
  });

  test.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['Dark', 'system'],
    [null, 'system'],
  ])('stored theme %s gives %s', async (stored, theme) => {
    const { initialTheme } = await loadFrame();
    expect(initialTheme(stored)).toBe(theme);
  });

  test('the stored choice is read when the page loads', async () => {
    localStorage.setItem('bw-lang', 'it');
    localStorage.setItem('bw-theme', 'dark');
    const { getPrefs, currentLocale, applyTheme } = await loadFrame();
    expect(getPrefs()).toEqual({ lang: 'it', theme: 'dark' });
    applyTheme();
    expect(document.documentElement.getAttribute('lang')).toBe('it-IT');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(currentLocale()).toBe('it-IT');
  });

  test('a storage that throws counts as empty, and a failing write keeps the choice', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['de-AT']);
    const { getPrefs, setLang } = await loadFrame();
    expect(getPrefs()).toEqual({ lang: 'de', theme: 'system' });
    setLang('fr');
    expect(getPrefs().lang).toBe('fr');
  });
});

describe('preference changes', () => {
  test('setLang stores the code, replaces the snapshot, sets the document language and notifies', async () => {
    const { getPrefs, setLang, subscribePrefs } = await loadFrame();
    const before = getPrefs();
    const seen = [];
    const stop = subscribePrefs(() => seen.push(getPrefs().lang));
    setLang('fr');
    expect(localStorage.getItem('bw-lang')).toBe('fr');
    expect(getPrefs()).not.toBe(before);
    expect(before.lang).not.toBe('fr');
    expect(document.documentElement.getAttribute('lang')).toBe('fr-FR');
    stop();
    setLang('de');
    expect(seen).toEqual(['fr']);
  });

  test('with theme system the page follows the system appearance; with a fixed theme it does not', async () => {
    const { setTheme } = await loadFrame();
    const root = document.documentElement;
    setTheme('system');
    expect(localStorage.getItem('bw-theme')).toBe('system');
    expect(root.dataset.theme).toBe('light');
    setSystemDark(true);
    expect(root.dataset.theme).toBe('dark');
    expect(root.style.colorScheme).toBe('dark');
    setTheme('light');
    setSystemDark(false);
    setSystemDark(true);
    expect(root.dataset.theme).toBe('light');
    expect(root.style.colorScheme).toBe('light');
  });

  test('the document context menu is always cancelled', async () => {
    const { suppressContextMenu } = await loadFrame();
    suppressContextMenu(document);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('error translation', () => {
  test.each([
    ['en', 'Chave incorreta.', 'Incorrect key.'],
    ['pt', 'Chave incorreta.', 'Chave incorreta.'],
    ['de', 'Já existe um cofre neste computador.', 'Auf diesem Computer gibt es bereits einen Tresor.'],
    ['en', 'Chave incorreta', 'Chave incorreta'],
    ['en', 'chave incorreta.', 'chave incorreta.'],
    ['fr', 'invalid args for command `unlock`', 'invalid args for command `unlock`'],
    ['pt', '', 'Algo deu errado. Tente novamente.'],
    ['pt', null, 'Algo deu errado. Tente novamente.'],
    ['pt', new Error('boom'), 'Algo deu errado. Tente novamente.'],
    ['en', undefined, 'Something went wrong. Please try again.'],
  ])('in %s, %j shows %j', async (lang, failure, shown) => {
    const { setLang, errorText } = await loadFrame();
    setLang(lang);
    expect(errorText(failure)).toBe(shown);
  });

  test('every core sentence translates in every language', async () => {
    const { setLang, translateError, languageTable } = await loadFrame();
    const { dictionaries } = await import('../src/dictionaries/index.js');
    for (const { code } of languageTable) {
      setLang(code);
      for (const [key, sentence] of Object.entries(dictionaries.pt.errors)) {
        expect(translateError(sentence)).toBe(dictionaries[code].errors[key]);
      }
    }
  });
});
