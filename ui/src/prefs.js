import { useSyncExternalStore } from 'react';
import { dictionaries } from './dictionaries/index.js';

export const languageTable = [
  { code: 'pt', name: 'Português', locale: 'pt-BR' },
  { code: 'en', name: 'English', locale: 'en-US' },
  { code: 'es', name: 'Español', locale: 'es-ES' },
  { code: 'fr', name: 'Français', locale: 'fr-FR' },
  { code: 'de', name: 'Deutsch', locale: 'de-DE' },
  { code: 'it', name: 'Italiano', locale: 'it-IT' },
];

const themes = ['light', 'dark', 'system'];

export const isLangCode = (value) => languageTable.some((row) => row.code === value);
export const isTheme = (value) => themes.includes(value);

// Storage may be missing or throw (private modes, quotas); it then counts as empty.
export function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The choice still holds for this page's life.
  }
}

function browserLanguages() {
  const nav = window.navigator;
  if (nav.languages && nav.languages.length) return nav.languages;
  return nav.language ? [nav.language] : [];
}

export function initialLang(stored = readStored('bw-lang'), languages = browserLanguages()) {
  if (isLangCode(stored)) return stored;
  for (const tag of languages) {
    const code = String(tag).slice(0, 2).toLowerCase();
    if (isLangCode(code)) return code;
  }
  return 'pt';
}

export function initialTheme(stored = readStored('bw-theme')) {
  return isTheme(stored) ? stored : 'system';
}

// The snapshot is replaced, never changed in place, so views see a change by identity.
let snapshot = { lang: initialLang(), theme: initialTheme() };
const subscribers = new Set();

export const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');
darkQuery.addEventListener('change', () => {
  if (snapshot.theme === 'system') applyTheme();
});

export const getPrefs = () => snapshot;

export function subscribePrefs(callback) {
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

export function updatePrefs(change) {
  snapshot = { ...snapshot, ...change };
  applyTheme();
  for (const callback of [...subscribers]) callback();
}

export function setLang(code) {
  writeStored('bw-lang', code);
  updatePrefs({ lang: code });
}

export function setTheme(theme) {
  writeStored('bw-theme', theme);
  updatePrefs({ theme });
}

export const currentDict = () => dictionaries[snapshot.lang];
export const currentLocale = () => languageTable.find((row) => row.code === snapshot.lang).locale;

export function applyTheme() {
  const dark = snapshot.theme === 'dark' || (snapshot.theme === 'system' && darkQuery.matches);
  const root = document.documentElement;
  root.setAttribute('data-theme', dark ? 'dark' : 'light');
  root.style.colorScheme = dark ? 'dark' : 'light';
  root.setAttribute('lang', currentLocale());
}

export function usePrefs() {
  const { lang, theme } = useSyncExternalStore(subscribePrefs, getPrefs);
  return { lang, theme, t: dictionaries[lang], setLang, setTheme };
}

// The web view's own menu never shows; the vault browser draws its own.
export function suppressContextMenu(doc) {
  doc.addEventListener('contextmenu', (e) => e.preventDefault());
}
