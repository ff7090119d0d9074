// The thumbnails the page holds: bytes within a budget, the least recently shown let go
// first, never one near the view; answers without a picture kept; and their bitmaps as
// drawn, within a budget of their own, let go with them.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { createThumbStore } from '../src/browser/thumbStore.js';
import { drawnBudget, drawnBytes, drawnEra, drawnOf, forgetAllDrawn, forgetDrawn, keepDrawn } from '../src/drawnPictures.js';

const budgetBytes = drawnBudget.bytes;

// A data URL of `size` bytes, each of them `n`.
const url = (size, n = 0) => `data:image/jpeg;base64,${btoa(String.fromCharCode(n).repeat(size))}`;
const held = (store, ids) => ids.filter((id) => store.get(id));

// Pictures of 1,000 bytes in a budget that holds three of them with their cost.
const budget = 3600;

describe('thumbnail store', () => {
  test.each([
    ['within the budget, all are held', (s) => ['a', 'b', 'c'].forEach((id) => s.put(id, url(1000))), ['a', 'b', 'c']],
    [
      'over it, the least recently shown goes first',
      (s) => {
        ['a', 'b', 'c'].forEach((id) => s.put(id, url(1000)));
        s.shown(['a']);
        s.put('d', url(1000));
        s.put('e', url(1000));
      },
      ['a', 'd', 'e'],
    ],
    [
      'never one that is kept, however old',
      (s) => {
        ['a', 'b', 'c'].forEach((id) => s.put(id, url(1000)));
        s.put('d', url(1000), (id) => id === 'a' || id === 'b');
      },
      ['a', 'b', 'd'],
    ],
    [
      'all kept: over the budget rather than one of them dropped',
      (s) => ['a', 'b', 'c', 'd'].forEach((id) => s.put(id, url(1000), () => true)),
      ['a', 'b', 'c', 'd'],
    ],
    [
      'one larger than the rest pushes out as many as it needs',
      (s) => {
        ['a', 'b', 'c'].forEach((id) => s.put(id, url(1000)));
        s.put('d', url(2500));
      },
      ['d'],
    ],
  ])('%s', (_, steps, kept) => {
    const store = createThumbStore(budget);
    steps(store);
    expect(held(store, ['a', 'b', 'c', 'd', 'e'])).toEqual(kept);
    expect(store.bytes).toBe(kept.reduce((sum, id) => sum + store.get(id).bytes.byteLength + 200, 0));
  });

  test('a picture is held as its bytes and type; the same object is given each time', () => {
    const store = createThumbStore(budget);
    store.put('a', 'data:image/png;base64,AAEC');
    expect(store.get('a')).toMatchObject({ type: 'image/png', bytes: new Uint8Array([0, 1, 2]) });
    expect(store.get('a')).toBe(store.get('a'));
  });

  test('answers without a picture are known, cost nothing and outlast any number of pictures', () => {
    const store = createThumbStore(budget);
    const answers = { n1: null, n2: '', n3: 'not a data URL at all!', n4: undefined };
    Object.entries(answers).forEach(([id, answer]) => store.put(id, answer));
    expect(store.bytes).toBe(0);
    for (let n = 0; n < 10; n += 1) store.put(`p${n}`, url(1000));
    expect(Object.keys(answers).map((id) => [store.has(id), store.get(id)])).toEqual(
      Object.keys(answers).map(() => [true, null]),
    );
    expect(store.has('other')).toBe(false);
    expect(store.get('other')).toBeUndefined();
  });

  test.each([
    [0, false],
    [2, false],
    // Three held: a fourth of their size would go past the budget.
    [3, true],
  ])('with %d pictures held, full is %s', (count, full) => {
    const store = createThumbStore(budget);
    for (let n = 0; n < count; n += 1) store.put(`p${n}`, url(1000));
    expect(store.full).toBe(full);
  });

  test('remove forgets one entry, picture or none; clear forgets all', () => {
    const store = createThumbStore(budget);
    store.put('a', url(1000));
    store.put('b', url(1000));
    store.put('n', null);
    store.remove('a');
    store.remove('n');
    expect([store.has('a'), store.has('n'), store.has('b'), store.bytes]).toEqual([false, false, true, 1200]);
    store.put('n', null);
    store.clear();
    expect([store.has('b'), store.has('n'), store.bytes, store.full]).toEqual([false, false, 0, false]);
  });
});

describe('drawn thumbnails', () => {
  const bitmap = (width) => ({ width, height: 1, close: vi.fn() });
  afterEach(() => {
    forgetAllDrawn();
    drawnBudget.bytes = budgetBytes;
  });

  test('held within their budget, the least recently drawn let go and closed first', () => {
    // Bitmaps of 400 bytes, three of which fit.
    drawnBudget.bytes = 1200;
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((name) => ({ name }));
    const [ba, bb, bc, bd] = [100, 100, 100, 100].map(bitmap);
    [[a, ba], [b, bb], [c, bc]].forEach(([p, m]) => expect(keepDrawn(p, m, drawnEra())).toBe(true));
    expect(drawnOf(a)).toBe(ba);
    keepDrawn(d, bd, drawnEra());
    expect([a, b, c, d].map((p) => drawnOf(p))).toEqual([ba, null, bc, bd]);
    expect(bb.close).toHaveBeenCalled();
    expect(drawnBytes()).toBe(1200);
  });

  test('one let go of keeps nothing later, nor does any decoding that began before a lock', () => {
    const a = { name: 'a' };
    const since = drawnEra();
    const first = bitmap(1);
    keepDrawn(a, first, since);
    forgetDrawn(a);
    expect([first.close.mock.calls.length, keepDrawn(a, bitmap(1), since), drawnOf(a)]).toEqual([1, false, null]);
    const b = { name: 'b' };
    const held = bitmap(1);
    keepDrawn(b, held, since);
    forgetAllDrawn();
    expect([held.close.mock.calls.length, keepDrawn(b, bitmap(1), since), drawnBytes()]).toEqual([1, false, 0]);
    expect(keepDrawn(b, bitmap(1), drawnEra())).toBe(true);
  });

  test('a store that lets go of a picture, or of all at lock, lets go of its bitmap', () => {
    const store = createThumbStore(budget);
    ['a', 'b', 'c'].forEach((id) => store.put(id, url(1000)));
    const bitmaps = ['a', 'b', 'c'].map((id) => {
      const m = bitmap(1);
      keepDrawn(store.get(id), m, drawnEra());
      return m;
    });
    store.put('d', url(1000));
    store.remove('b');
    expect(bitmaps.map((m) => m.close.mock.calls.length)).toEqual([1, 1, 0]);
    store.clear();
    expect([bitmaps[2].close.mock.calls.length, drawnBytes()]).toEqual([1, 0]);
  });
});
