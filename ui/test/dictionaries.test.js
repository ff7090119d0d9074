import { describe, expect, test } from 'vitest';
import { dictionaries } from '../src/dictionaries/index.js';

const codes = ['pt', 'en', 'es', 'fr', 'de', 'it'];
const kind = (v) => (Array.isArray(v) ? 'list' : typeof v);

function texts(dict) {
  const out = [];
  for (const [key, value] of Object.entries(dict)) {
    if (typeof value === 'string') out.push([key, value]);
    else if (Array.isArray(value)) value.forEach((s, i) => out.push([`${key}[${i}]`, s]));
    else if (typeof value === 'function') {
      const made = value(2, 3);
      (Array.isArray(made) ? made : [made]).forEach((s) => out.push([key, s]));
      const one = value(1, 3);
      (Array.isArray(one) ? one : [one]).forEach((s) => out.push([key, s]));
    } else out.push(...Object.entries(value).map(([k, s]) => [`errors.${k}`, s]));
  }
  return out;
}

describe('dictionaries', () => {
  test('all six have the same 135 keys in the same order, each of the same kind', () => {
    const pt = dictionaries.pt;
    expect(Object.keys(dictionaries)).toEqual(codes);
    expect(Object.keys(pt)).toHaveLength(135);
    expect(Object.keys(pt).at(-1)).toBe('errors');
    expect(Object.values(pt).filter((v) => typeof v === 'string')).toHaveLength(115);
    expect(Object.values(pt).filter((v) => typeof v === 'function')).toHaveLength(18);
    for (const code of codes) {
      const dict = dictionaries[code];
      expect(Object.keys(dict), code).toEqual(Object.keys(pt));
      expect(Object.keys(dict.errors), code).toEqual(Object.keys(pt.errors));
      for (const key of Object.keys(pt)) expect(kind(dict[key]), `${code}.${key}`).toBe(kind(pt[key]));
      expect(dict.strengthLabels, code).toHaveLength(5);
      expect(dict.strengthLabels[0], code).toBe('');
    }
  });

  test('texts are precomposed, non-empty, use three full stops and no ellipsis', () => {
    for (const code of codes) {
      for (const [key, text] of texts(dictionaries[code])) {
        expect(text.normalize('NFC'), `${code}.${key}`).toBe(text);
        expect(text, `${code}.${key}`).not.toContain('…');
        if (key !== 'strengthLabels[0]' && key !== 'protectedIn') expect(text, `${code}.${key}`).not.toBe('');
      }
    }
  });

  test('busy texts and menu entries end in three full stops; the status hint has three parts', () => {
    for (const code of codes) {
      const t = dictionaries[code];
      for (const text of [t.creating, t.unlocking, t.opening, t.restoring, t.protecting, t.restoreDots, t.moveTo, t.moveN(3)]) {
        expect(text, code).toMatch(/[^.]\.\.\.$/);
      }
      expect(t.statusHint.split(' · '), code).toHaveLength(3);
    }
  });

  test('plural forms: singular for exactly 1, plural for 0, 2 and every other count', () => {
    const pt = dictionaries.pt;
    expect([1, 0, 2, 1234].map(pt.items)).toEqual(['1 item', '0 itens', '2 itens', '1234 itens']);
    expect([1, 0].map(pt.selectedN)).toEqual(['1 item selecionado', '0 itens selecionados']);
    expect([1, 0].map(pt.hideQ)).toEqual(['Esconder este arquivo?', 'Esconder 0 arquivos?']);
    expect([1, 2].map(pt.hideBtn)).toEqual(['Esconder arquivo', 'Esconder arquivos']);
    expect([1, 0].map(pt.doneTitle)).toEqual(['Arquivo protegido.', 'Arquivos protegidos.']);
    expect([1, 2].map(pt.protectedIn)).toEqual([
      ['Ele será protegido em', ''],
      ['Eles serão protegidos em', ''],
    ]);
    expect([1, 0, 5].map(dictionaries.it.hideBtn)).toEqual(['Nascondi file', 'Nascondi file', 'Nascondi file']);
    expect(dictionaries.fr.hideQ(3)).toBe('Cacher 3 fichiers ?');
    expect(dictionaries.de.moveN(4)).toBe('4 Elemente verschieben nach...');
    expect(dictionaries.it.andMore(7)).toBe('e altri 7');
    expect(dictionaries.en.progress(2, 9)).toBe('2 of 9');
  });

  test('only German puts words after the folder name of protectedIn', () => {
    for (const code of codes) {
      for (const n of [1, 2]) {
        const [, after] = dictionaries[code].protectedIn(n);
        expect(after, code).toBe(code === 'de' ? 'geschützt' : '');
      }
    }
  });

  test('file-type labels put the format first in English and German only', () => {
    expect(dictionaries.en.typeImage('PNG')).toBe('PNG image');
    expect(dictionaries.de.typeArchive('ZIP')).toBe('ZIP-Archiv');
    expect(dictionaries.pt.typeImage('PNG')).toBe('Imagem PNG');
    expect(dictionaries.es.typeVideo('MP4')).toBe('Vídeo MP4');
    expect(dictionaries.fr.typeFile('CSV')).toBe('Fichier CSV');
    expect(dictionaries.it.typeAudio('MP3')).toBe('Audio MP3');
  });

  test('the minimum-length message says what the core says, in every language', () => {
    expect(dictionaries.pt.errMin(10)).toBe('A chave precisa ter pelo menos 10 caracteres.');
    for (const code of codes) expect(dictionaries[code].errMin(10), code).toBe(dictionaries[code].errors.minKey);
  });

  test('the product name stands in locked and already', () => {
    const expected = {
      pt: ['O Burrowlock está bloqueado.', 'Este arquivo já está no Burrowlock.'],
      en: ['Burrowlock is locked.', 'This file is already in Burrowlock.'],
      es: ['Burrowlock está bloqueado.', 'Este archivo ya está en Burrowlock.'],
      fr: ['Burrowlock est verrouillé.', 'Ce fichier est déjà dans Burrowlock.'],
      de: ['Burrowlock ist gesperrt.', 'Diese Datei ist bereits in Burrowlock.'],
      it: ['Burrowlock è bloccato.', 'Questo file è già in Burrowlock.'],
    };
    for (const code of codes) {
      const { locked, already } = dictionaries[code].errors;
      expect([locked, already], code).toEqual(expected[code]);
    }
  });

  test('cantShow quotes openDefault in the quotation marks of its language', () => {
    const quotes = { pt: ['“', '”'], en: ['“', '”'], es: ['“', '”'], it: ['“', '”'], fr: ['« ', ' »'], de: ['„', '“'] };
    for (const code of codes) {
      const { cantShow, openDefault } = dictionaries[code];
      const [open, close] = quotes[code];
      expect(cantShow, code).toContain(`${open}${openDefault}${close}`);
    }
  });

  test('each language translates every core error into its own distinct text', () => {
    for (const code of codes) {
      const values = Object.values(dictionaries[code].errors);
      expect(new Set(values).size, code).toBe(35);
    }
  });
});
