import { expect, test } from 'vitest';
import { setLang } from '../src/prefs.js';
import { estimateKeyStrength } from '../src/strength.js';

const pt = { 1: 'Fraca', 2: 'Razoável', 3: 'Boa', 4: 'Forte' };
const hints = {
  min: 'Use pelo menos 10 caracteres.',
  mix: 'Misture letras, números e símbolos.',
  more: 'Adicione mais caracteres ou um símbolo.',
  good: 'Boa chave. Mais caracteres a deixam ainda mais forte.',
  strong: 'Chave forte. Guarde-a em um lugar seguro.',
};

test.each([
  ['abc', 1, 'min'],
  ['a'.repeat(16), 1, 'mix'],
  ['Password-x9Z!', 1, 'mix'],
  ['QWERTY7!zzTT', 1, 'mix'],
  ['SENHAsecreta#1', 1, 'mix'],
  ['0123456789aB#', 1, 'mix'],
  ['1234567890xyZ!', 1, 'mix'],
  ['AbcDefgh12!?', 1, 'mix'],
  ['nrtvwkpzqmxl', 2, 'more'],
  ['nrtvwk pzqmxl', 3, 'good'],
  ['Tr0ub4dor&xy', 4, 'strong'],
  ['Abc12345x!', 3, 'good'],
  ['Abc1234x!', 1, 'min'],
  ['!!', 1, 'min'],
  ['😀😀😀😀😀', 1, 'mix'],
])('%j scores %i with the %s hint', (key, score, hint) => {
  setLang('pt');
  expect(estimateKeyStrength(key)).toEqual({ score, label: pt[score], hint: hints[hint] });
});

test('an empty key has no score, label or hint', () => {
  expect(estimateKeyStrength('')).toEqual({ score: 0, label: '', hint: '' });
});

test('label and hint follow the current language', () => {
  setLang('de');
  expect(estimateKeyStrength('abc')).toEqual({ score: 1, label: 'Schwach', hint: 'Verwende mindestens 10 Zeichen.' });
  setLang('pt');
});
