import { beforeEach, describe, expect, test } from 'vitest';
import {
  crumbPath,
  extensionOf,
  formatDate,
  humanSize,
  isImage,
  moveTree,
  proposeFolderName,
  sizeInKB,
  sortArrow,
  splitKeys,
  toggleSort,
  typeLabel,
  visibleItems,
} from '../src/items.js';
import { setLang } from '../src/prefs.js';

beforeEach(() => setLang('pt'));

const folder = (id, name, parent = null, created = 1) => ({ id, name, parent, created });
const file = (id, name, extra = {}) => ({ id, name, size: 0, added: 10, modified: 0, folder: null, ...extra });

describe('names', () => {
  test.each([
    ['PHOTO.JPG', 'jpg', true, 'Imagem JPEG'],
    ['a.b.tiff', 'tiff', true, 'Imagem TIFF'],
    ['.profile', '', false, 'Arquivo'],
    ['ends.', '', false, 'Arquivo'],
    ['plain', '', false, 'Arquivo'],
    ['notes.md', 'md', false, 'Arquivo MD'],
    ['drawing.svg', 'svg', false, 'Imagem SVG'],
    ['pack.7z', '7z', false, 'Arquivo 7-Zip'],
    ['report.pdf', 'pdf', false, 'Documento PDF'],
    ['song.m4a', 'm4a', false, 'Áudio M4A'],
    ['x.constructor', 'constructor', false, 'Arquivo CONSTRUCTOR'],
  ])('%s: extension %j, image %s, type %s', (name, ext, image, label) => {
    expect(extensionOf(name)).toBe(ext);
    expect(isImage(name)).toBe(image);
    expect(typeLabel(name)).toBe(label);
  });

  test('type labels follow the language', () => {
    setLang('en');
    expect(typeLabel('a.png')).toBe('PNG image');
  });

  test('splitKeys keeps the order of each kind', () => {
    expect(splitKeys(['d:1', 'f:a', 'd:2', 'f:b'])).toEqual({ files: ['a', 'b'], folders: ['1', '2'] });
  });
});

describe('sizes and dates', () => {
  test.each([
    [0, '1 KB', '0 B'],
    [1023, '1 KB', '1023 B'],
    [1025, '2 KB', '1 KB'],
    [1536, '2 KB', '1,5 KB'],
    [1048575, '1.024 KB', '1.024 KB'],
    [1048576, '1.024 KB', '1 MB'],
    [15 * 1048576, '15.360 KB', '15 MB'],
    [5 * 1024 ** 5, '5.497.558.138.880 KB', '5.120 TB'],
  ])('%d bytes: %s in the list, %s in a tile', (bytes, kb, human) => {
    expect(sizeInKB(bytes)).toBe(kb);
    expect(humanSize(bytes)).toBe(human);
  });

  test('a date without the comma, and a dash for none', () => {
    expect(formatDate(0)).toBe('—');
    expect(formatDate(1700000000)).toMatch(/^\d\d\/\d\d\/2023 \d\d:\d\d$/);
  });
});

describe('visible items', () => {
  const listing = {
    folders: [folder('b', 'beta'), folder('a', 'Álpha'), folder('c', 'child', 'a')],
    files: [
      file('3', 'file10.txt', { size: 5, modified: 300 }),
      file('2', 'File2.png', { size: 5, added: 200 }),
      file('1', 'zeta.pdf', { size: 1, modified: 100 }),
      file('4', 'inside.txt', { folder: 'a' }),
    ],
  };
  const order = (sort, current = null) => visibleItems(listing, current, sort).map((i) => i.key);

  test.each([
    [{ key: 'name', dir: 1 }, ['d:a', 'd:b', 'f:2', 'f:3', 'f:1']],
    [{ key: 'name', dir: -1 }, ['d:b', 'd:a', 'f:1', 'f:3', 'f:2']],
    [{ key: 'size', dir: -1 }, ['d:a', 'd:b', 'f:3', 'f:2', 'f:1']],
    [{ key: 'size', dir: 1 }, ['d:a', 'd:b', 'f:1', 'f:3', 'f:2']],
    [{ key: 'date', dir: 1 }, ['d:a', 'd:b', 'f:1', 'f:2', 'f:3']],
    [{ key: 'type', dir: 1 }, ['d:a', 'd:b', 'f:3', 'f:1', 'f:2']],
    [{ key: 'type', dir: -1 }, ['d:a', 'd:b', 'f:2', 'f:1', 'f:3']],
  ])('sorted by %j', (sort, keys) => {
    expect(order(sort)).toEqual(keys);
  });

  test('a folder shows only its own items', () => {
    expect(order({ key: 'name', dir: 1 }, 'a')).toEqual(['d:c', 'f:4']);
  });

  test('toggleSort and the arrows', () => {
    let sort = { key: 'name', dir: 1 };
    expect(sortArrow(sort, 'name')).toBe('↑');
    sort = toggleSort(sort, 'name');
    expect([sort, sortArrow(sort, 'name'), sortArrow(sort, 'size')]).toEqual([{ key: 'name', dir: -1 }, '↓', '']);
    expect(toggleSort(sort, 'size')).toEqual({ key: 'size', dir: 1 });
  });
});

describe('folder tree', () => {
  test('the crumb path stops at a missing folder and at 200 steps', () => {
    const chain = Array.from({ length: 250 }, (_, i) => folder(`f${i}`, `n${i}`, i ? `f${i - 1}` : null));
    const path = crumbPath(chain, 'f249');
    expect(path).toHaveLength(200);
    expect(path[0].id).toBe('f50');
    expect(crumbPath([folder('x', 'x', 'gone')], 'x').map((f) => f.id)).toEqual(['x']);
    expect(crumbPath(chain, null)).toEqual([]);
  });

  test('the proposed name skips taken ones, ignoring case, in this folder only', () => {
    const folders = [folder('1', 'Nova pasta'), folder('2', 'nova pasta (2)'), folder('3', 'Nova pasta (3)', 'x')];
    expect(proposeFolderName(folders, null)).toBe('Nova pasta (3)');
    expect(proposeFolderName(folders, 'x')).toBe('Nova pasta');
  });

  test('the move tree: depth first in name order, moved folders and all below them blocked', () => {
    const folders = [
      folder('b', 'B'),
      folder('a', 'a'),
      folder('a2', 'a-two', 'a'),
      folder('a1', 'a-one', 'a'),
      folder('deep', 'deep', 'a1'),
      folder('lost', 'lost', 'nowhere'),
    ];
    const rows = moveTree(folders, ['a1']).map((r) => [r.folder.id, r.depth, r.blocked]);
    expect(rows).toEqual([
      ['a', 1, false],
      ['a1', 2, true],
      ['deep', 3, true],
      ['a2', 2, false],
      ['b', 1, false],
    ]);
  });
});
