// @vitest-environment node
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';
import pt from '../src/dictionaries/pt.js';

// The core's sentences are the keys of the translation: read them from the core's own
// table so that a change on either side shows here.
function coreRows() {
  const path = fileURLToPath(new URL('../../src/vault/error.cpp', import.meta.url));
  const source = readFileSync(path, 'utf8');
  const table = source.slice(source.indexOf('kRows'));
  const rows = [...table.matchAll(/\{\s*"(\w+)",\s*"((?:[^"\\]|\\.)*)"\s*\}/g)].map((m) => [m[1], m[2]]);
  return rows;
}

test('the Portuguese errors are the core sentences, byte for byte and in order', () => {
  const rows = coreRows();
  expect(rows).toHaveLength(35);
  const page = Object.entries(pt.errors);
  expect(page.map(([key]) => key)).toEqual(rows.map(([key]) => key));
  for (const [i, [key, sentence]] of rows.entries()) {
    expect(Buffer.from(page[i][1], 'utf8').equals(Buffer.from(sentence, 'utf8')), key).toBe(true);
  }
});
