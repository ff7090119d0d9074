// The vault browser's tests: the hiding helpers, its dialogs, and the browser driven through a bridge answered by hand.
import { Profiler } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import VaultBrowser from '../src/VaultBrowser.jsx';
import { pictureTiming } from '../src/Picture.jsx';
import { settle } from '../src/browser/useThumbnails.js';
import { stillAfter } from '../src/stillness.js';
import { HideDialog } from '../src/dialogs.jsx';
import { dictionaries } from '../src/dictionaries/index.js';
import { cssPoint, hideAll, inspectPaths, pickedPaths, refusalText } from '../src/hiding.js';
import { setLang } from '../src/prefs.js';

const { frameBudget } = pictureTiming;
const { ms: still, frames: stillFrames } = stillAfter;

const pt = dictionaries.pt;

// A bridge whose answers the test gives by hand, one call at a time, and whose drag
// events it can send.
function manualBridge(handlers = {}) {
  const calls = [];
  const pending = [];
  const listeners = {};
  window.__BURROWLOCK__ = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      if (handlers[cmd]) return handlers[cmd](args);
      return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
    },
    listen: (event, fn) => {
      listeners[event] = fn;
      return Promise.resolve(() => delete listeners[event]);
    },
  };
  const answer = async (cmd, value, fail = false) => {
    const i = pending.findIndex((p) => p.cmd === cmd);
    const [call] = pending.splice(i, 1);
    await act(async () => (fail ? call.reject(value) : call.resolve(value)));
    return call.args;
  };
  const emit = (event, payload) => act(async () => listeners[event]({ event, payload }));
  return { calls, pending, answer, emit };
}

// What jsdom cannot lay out: the content moves up as the explorer scrolls.
function scrollingLayout() {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
    const explorer = document.querySelector('.explorer');
    const top = this === explorer || !explorer?.contains(this) ? 0 : -explorer.scrollTop;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0 };
  });
}

const named = (calls, cmd) => calls.filter(([c]) => c === cmd).map(([, args]) => args);
const file = (id, name, folder = null) => ({ id, name, size: 10, added: 1, modified: 1, folder });

async function open(listing, handlers) {
  const bridge = manualBridge({ list_files: () => Promise.resolve(listing), ...handlers });
  const onLock = vi.fn();
  render(<VaultBrowser onLock={onLock} />);
  await act(async () => {});
  return { ...bridge, onLock };
}

beforeEach(() => {
  setLang('pt');
  localStorage.clear();
  document.elementFromPoint = () => null;
  // These tests draw pictures without frames: none waits for the next one (picture.test.jsx
  // covers the frame's share), and the view is still as soon as it has scrolled, but in
  // the tests of what waits for it, which count its time, not its frames (stillness.test.js).
  pictureTiming.frameBudget = Infinity;
  stillAfter.ms = 0;
  stillAfter.frames = 0;
});

afterEach(() => {
  cleanup();
  pictureTiming.frameBudget = frameBudget;
  stillAfter.ms = still;
  stillAfter.frames = stillFrames;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__BURROWLOCK__;
});

describe('hiding helpers', () => {
  test('the intake keeps the accepted paths and the last refusal, in order', async () => {
    const asked = [];
    const inspect = (path) => {
      asked.push(path);
      return path.startsWith('bad') ? Promise.reject(pt.errors[path.slice(4)]) : Promise.resolve({ name: `n-${path}` });
    };
    const paths = ['a', 'bad:winFolder', { invalid: 'caf\ufffd.txt' }, 'b', 'bad:already'];
    const { items, refused, lastFailure } = await inspectPaths(paths, inspect);
    expect(items).toEqual([
      { path: 'a', name: 'n-a' },
      { path: 'b', name: 'n-b' },
    ]);
    // A path the shell could not carry exactly is never asked about.
    expect(asked).toEqual(['a', 'bad:winFolder', 'b', 'bad:already']);
    expect(refused).toEqual([{ name: 'caf\ufffd.txt', error: pt.errors.badName }]);
    expect(refusalText(pt, items.length, lastFailure)).toBe(`${pt.someIgnored} ${pt.errors.already}`);
    expect(refusalText(pt, 0, lastFailure)).toBe(pt.errors.already);
    expect(refusalText(pt, 2, '')).toBe('');
  });

  test('a failed file is noted and the run goes on', async () => {
    const seen = [];
    const hide = (path) => (path === 'b' ? Promise.reject(pt.errors.cantRemove) : Promise.resolve({}));
    const items = ['a', 'b', 'c'].map((p) => ({ path: p, name: p }));
    expect(await hideAll(items, 'dir', hide, (i) => seen.push(i))).toEqual([{ name: 'b', error: pt.errors.cantRemove }]);
    expect(seen).toEqual([0, 1, 2]);
  });

  test('dialog answers and positions', () => {
    expect([pickedPaths(null), pickedPaths('/a'), pickedPaths(['/a', '/b']), pickedPaths({ invalid: 'x' })]).toEqual([
      [],
      ['/a'],
      ['/a', '/b'],
      [{ invalid: 'x' }],
    ]);
    expect(cssPoint({ x: 300, y: 100 }, 2)).toEqual({ x: 150, y: 50 });
    expect(cssPoint({ x: 300, y: 100 }, undefined)).toEqual({ x: 300, y: 100 });
  });
});

describe('HideDialog', () => {
  const items = (n) => Array.from({ length: n }, (_, i) => ({ path: `/p${i}`, name: `n${i}` }));
  const show = (state) =>
    render(
      <HideDialog
        state={{ index: 0, failures: [], ...state }}
        targetLabel="Docs"
        onCancel={() => {}}
        onHide={() => {}}
        onClose={() => {}}
      />,
    );

  test.each([
    [5, ['n0', 'n1', 'n2', 'n3'], pt.andMore(1)],
    [1, ['n0'], null],
  ])('%d files: the chips %j and %s', (n, chips, more) => {
    show({ items: items(n), phase: 'confirm' });
    expect([...document.querySelectorAll('.filename')].map((e) => e.textContent)).toEqual(chips);
    expect(document.querySelector('.more')?.textContent ?? null).toBe(more);
    expect(document.querySelector('.modal p').textContent).toBe(`${pt.protectedIn(n)[0]} Docs.`);
    expect(document.activeElement.textContent).toBe(pt.hideBtn(n));
  });

  test('German puts its verb after the folder', () => {
    setLang('de');
    show({ items: items(2), phase: 'confirm' });
    const [before, after] = dictionaries.de.protectedIn(2);
    expect(document.querySelector('.modal p').textContent).toBe(`${before} Docs ${after}.`);
  });

  test.each([
    [{ items: items(1), phase: 'working' }, false],
    [{ items: items(3), phase: 'working', index: 2 }, true],
  ])('working on %j: a progress bar %s', (state, bar) => {
    show(state);
    expect(!!document.querySelector('.progress')).toBe(bar);
    if (bar) expect(document.querySelector('.progress i').style.width).toBe(`${(2 / 3) * 100}%`);
  });

  test.each([
    [2, pt.failAll],
    [1, pt.failSome],
  ])('%d of 2 failed: %s, and the originals kept', (failed, heading) => {
    const failures = items(failed).map((f) => ({ name: f.name, error: 'x' }));
    show({ items: items(2), phase: 'done', index: 2, failures });
    expect(document.querySelector('h3').textContent).toBe(heading);
    expect(document.querySelector('.muted').textContent).toBe(pt.originalsKept);
    expect(document.activeElement.textContent).toBe(pt.close);
  });
});

describe('VaultBrowser', () => {
  test('an empty vault offers to add files; an empty folder does not', async () => {
    await open({ folders: [], files: [] });
    expect(screen.getByText(pt.emptyTitle)).toBeTruthy();
    expect(screen.getAllByRole('button', { name: pt.addFiles })).toHaveLength(2);
    cleanup();
    await open({ folders: [{ id: 'd', name: 'Docs', parent: null, created: 0 }], files: [] });
    fireEvent.doubleClick(screen.getByText('Docs'));
    expect(screen.getByText(pt.emptyFolderTitle)).toBeTruthy();
    expect(screen.getAllByRole('button', { name: pt.addFiles })).toHaveLength(1);
  });

  test('a failing first listing sends the user to the unlock screen', async () => {
    const { onLock } = await open(null, { list_files: () => Promise.reject(pt.errors.locked) });
    expect(onLock).toHaveBeenCalledTimes(1);
  });

  test('thumbnails are asked one at a time, drawn into canvases and let go; a failure is kept; a replaced loader drops its answer', async () => {
    const listing = {
      folders: [{ id: 'd', name: 'Docs', parent: null, created: 0 }],
      files: [file('1', 'a.png'), file('2', 'b.jpg'), file('3', 'c.txt'), file('4', 'd.gif', 'd')],
    };
    // The thumbnail is decoded from the URL's bytes and drawn into its canvas; the bitmap is
    // kept for the next canvas that shows it.
    const bitmaps = [];
    vi.stubGlobal('createImageBitmap', async (blob) => {
      const bitmap = { width: 3, height: 2, type: blob.type, bytes: [...new Uint8Array(await blob.arrayBuffer())] };
      bitmap.close = vi.fn();
      bitmaps.push(bitmap);
      return bitmap;
    });
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage });
    const { calls, pending, answer } = await open(listing);
    expect(named(calls, 'thumbnail')).toEqual([{ id: '1' }]);
    await answer('thumbnail', 'data:image/jpeg;base64,AAEC');
    const canvas = document.querySelector('[data-key="f:1"] canvas.thumb-sm');
    expect([canvas.width, canvas.height]).toEqual([3, 2]);
    expect(bitmaps).toMatchObject([{ type: 'image/jpeg', bytes: [0, 1, 2] }]);
    expect(drawImage).toHaveBeenCalledWith(bitmaps[0], 0, 0);
    expect(bitmaps[0].close).not.toHaveBeenCalled();
    expect(named(calls, 'thumbnail')).toEqual([{ id: '1' }, { id: '2' }]);
    await answer('thumbnail', 'nope', true);
    expect(document.querySelector('[data-key="f:2"] .ext-ic b').textContent).toBe('JPG');
    // Into the folder and out again while its thumbnail is awaited: that answer is dropped.
    fireEvent.doubleClick(screen.getByText('Docs'));
    // The row that left the document gave its pixels back once nothing took them over.
    await act(async () => {});
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
    expect(named(calls, 'thumbnail').at(-1)).toEqual({ id: '4' });
    fireEvent.click(screen.getByRole('button', { name: pt.home }));
    await answer('thumbnail', 'data:image/jpeg;base64,LATE');
    fireEvent.doubleClick(screen.getByText('Docs'));
    expect(named(calls, 'thumbnail').map((a) => a.id)).toEqual(['1', '2', '4', '4']);
    expect(pending).toHaveLength(1);
  });

  test('a thumbnail already drawn in the list is in its tile as soon as the grid shows, and back', async () => {
    const decoded = vi.fn(async () => ({ width: 3, height: 2, close() {} }));
    vi.stubGlobal('createImageBitmap', decoded);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage() {} });
    const { answer } = await open({ folders: [], files: [file('1', 'a.png')] });
    await answer('thumbnail', 'data:image/jpeg;base64,AAEC');
    expect(document.querySelector('canvas.thumb-sm').width).toBe(3);
    fireEvent.keyDown(window, { key: '2', ctrlKey: true });
    expect(document.querySelector('.ex-tile canvas.thumb-lg').width).toBe(3);
    fireEvent.keyDown(window, { key: '1', ctrlKey: true });
    expect(document.querySelector('.ex-row canvas.thumb-sm').width).toBe(3);
    expect(decoded).toHaveBeenCalledTimes(1);
  });

  test("a file's row and tile show the shared raster glyph, not a vector of their own", async () => {
    await open({ folders: [], files: [file('1', 'notes.txt')] });
    for (const [key, css] of [['1', '.ex-row .ext-ic'], ['2', '.ex-tile .ext-ic.big']]) {
      fireEvent.keyDown(window, { key, ctrlKey: true });
      const icon = document.querySelector(`[data-key="f:1"]${css}`);
      expect(icon.querySelector('.file-glyph')).not.toBeNull();
      expect(icon.querySelector('svg')).toBeNull();
      expect(icon.querySelector('b').textContent).toBe('TXT');
    }
  });

  test('answers for pictures outside the rendered rows render nothing, and none is asked again', async () => {
    // Sixty documents, then five pictures far below the rows rendered at the top.
    const docs = Array.from({ length: 60 }, (_, n) => file(`t${n}`, `doc ${String(n).padStart(2, '0')}.txt`));
    const pictures = Array.from({ length: 5 }, (_, n) => file(`p${n}`, `pic ${n}.png`));
    const bridge = manualBridge({ list_files: () => Promise.resolve({ folders: [], files: [...docs, ...pictures] }) });
    let commits = 0;
    render(
      <Profiler id="browser" onRender={() => (commits += 1)}>
        <VaultBrowser onLock={vi.fn()} />
      </Profiler>,
    );
    await act(async () => {});
    const asked = () => named(bridge.calls, 'thumbnail').map((a) => a.id);
    const before = commits;
    await bridge.answer('thumbnail', 'data:image/png;base64,AA');
    await bridge.answer('thumbnail', 'data:image/png;base64,AB');
    expect(asked()).toEqual(['p0', 'p1', 'p2']);
    expect(commits).toBe(before);
    // Sorted the other way, the pictures come first and a new loader starts: it asks for
    // those not yet answered, the one in view first; the rows brought in show the
    // answers already there. (The replaced loader's answer is dropped.)
    // The name column's heading (a role query over sixty rows is slow in jsdom).
    const nameHead = () => document.querySelector('.ex-head button');
    fireEvent.click(nameHead());
    expect(asked()).toEqual(['p0', 'p1', 'p2', 'p4']);
    await bridge.answer('thumbnail', 'data:image/png;base64,LATE');
    await bridge.answer('thumbnail', 'data:image/png;base64,AC');
    const drawn = () => [...document.querySelectorAll('canvas.thumb-sm')].map((c) => c.closest('.ex-row').dataset.key);
    expect(drawn()).toEqual(['f:p4', 'f:p1', 'f:p0']);
    // Back in the first order, the last answers are far below again.
    fireEvent.click(nameHead());
    await bridge.answer('thumbnail', 'data:image/png;base64,LATE');
    const waiting = commits;
    await bridge.answer('thumbnail', 'data:image/png;base64,AD');
    await bridge.answer('thumbnail', null);
    expect(asked()).toEqual(['p0', 'p1', 'p2', 'p4', 'p3', 'p2', 'p3']);
    expect(commits).toBe(waiting);
    fireEvent.click(nameHead());
    expect(drawn()).toEqual(['f:p4', 'f:p2', 'f:p1', 'f:p0']);
    expect(bridge.pending).toHaveLength(0);
  });

  test('a folder of more pictures than are held: those far from the view wait, those let go are asked again when back, those without one never', async () => {
    // Pictures of a mebibyte, some thirty of which are held; the native decoder of base64
    // text, which jsdom lacks.
    Uint8Array.fromBase64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));
    const big = `data:image/jpeg;base64,${'A'.repeat(((1024 * 1024) / 3) * 4)}`;
    scrollingLayout();
    const files = Array.from({ length: 120 }, (_, n) => file(`p${n}`, `pic ${String(n).padStart(3, '0')}.png`));
    const bridge = manualBridge({ list_files: () => Promise.resolve({ folders: [], files }) });
    render(<VaultBrowser onLock={vi.fn()} />);
    await act(async () => {});
    const asked = () => named(bridge.calls, 'thumbnail').map((a) => a.id);
    const answerAll = async () => {
      while (bridge.pending.some((p) => p.cmd === 'thumbnail')) {
        const { id } = bridge.pending.find((p) => p.cmd === 'thumbnail').args;
        await bridge.answer('thumbnail', id === 'p3' || id === 'p10' ? null : big);
      }
    };
    const scrollTo = async (top) => {
      const explorer = document.querySelector('.explorer');
      explorer.scrollTop = top;
      await act(async () => fireEvent.scroll(explorer));
    };
    const drawn = (id) => !!document.querySelector(`[data-key="f:${id}"] canvas.thumb-sm`);
    try {
      await answerAll();
      // The rows near the view and a few more: far fewer than the folder holds.
      const atTop = asked();
      expect(atTop.length).toBeLessThan(40);
      expect(atTop).toEqual(files.slice(0, atTop.length).map((f) => f.id));
      expect([drawn('p0'), drawn('p3')]).toEqual([true, false]);
      // At the end of the folder its last rows are asked for, and the top's pictures let go.
      await scrollTo(120 * 44 - 768);
      await answerAll();
      const ids = (from, to) => files.slice(from, to).map((f) => f.id);
      const atEnd = asked().slice(atTop.length);
      // Those in view first, then those near it.
      expect(atEnd).toEqual([...ids(102, 120), ...ids(91, 102)]);
      // Back at the top, the pictures let go are asked again, the ones without a picture not.
      await scrollTo(0);
      await answerAll();
      const again = asked().slice(atTop.length + atEnd.length);
      expect(again.slice(0, 16)).toEqual(ids(0, 18).filter((id) => id !== 'p3' && id !== 'p10'));
      expect(again).not.toContain('p3');
      expect(again).not.toContain('p10');
      expect(again.every((id) => atTop.includes(id))).toBe(true);
      expect([drawn('p0'), drawn('p3')]).toEqual([true, false]);
    } finally {
      delete Uint8Array.fromBase64;
    }
  });

  test('a picture drawn before is in its row in the frame that brings the row back, while the view still scrolls; lock lets go of every one', async () => {
    stillAfter.ms = still;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // Ahead of the real clock, which earlier tests' scrolls were timed by.
    let clock = performance.now() + 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    scrollingLayout();
    const bitmaps = [];
    vi.stubGlobal('createImageBitmap', async () => {
      const bitmap = { width: 3, height: 2, close: vi.fn() };
      bitmaps.push(bitmap);
      return bitmap;
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage() {} });
    const files = Array.from({ length: 120 }, (_, n) => file(`p${n}`, `pic ${String(n).padStart(3, '0')}.png`));
    const bridge = manualBridge({ list_files: () => Promise.resolve({ folders: [], files }) });
    render(<VaultBrowser onLock={vi.fn()} />);
    await act(async () => {});
    const drawnRows = () =>
      [...document.querySelectorAll('canvas.thumb-sm')].filter((c) => c.width === 3).map((c) => c.closest('.ex-row'));
    const rows = () => document.querySelectorAll('.ex-row');
    // Still at the top: the rows in view and near them get their pictures, drawn.
    while (bridge.pending.some((p) => p.cmd === 'thumbnail' && Number(p.args.id.slice(1)) < 30)) {
      await bridge.answer('thumbnail', 'data:image/jpeg;base64,AAEC');
    }
    await vi.waitFor(() => expect(drawnRows()).toHaveLength(rows().length));
    const atTop = [...rows()].map((r) => r.dataset.key);
    const decoded = bitmaps.length;
    // Away to the end and back while the view scrolls on: each row of the top is back with
    // its picture at once, and nothing is decoded anew.
    const explorer = document.querySelector('.explorer');
    for (const top of [120 * 44 - 768, 0]) {
      clock += 16;
      explorer.scrollTop = top;
      await act(async () => fireEvent.scroll(explorer));
    }
    expect([...rows()].map((r) => r.dataset.key)).toEqual(atTop);
    expect(drawnRows()).toHaveLength(atTop.length);
    expect(bitmaps).toHaveLength(decoded);
    // Locked: every picture kept is given back.
    fireEvent.click(screen.getByRole('button', { name: new RegExp(pt.lock) }));
    await act(async () => {});
    expect(bitmaps.filter((b) => b.close.mock.calls.length === 0)).toEqual([]);
    // Still again before the fake timers go, for the tests after this one.
    await act(async () => {
      clock += still + 1;
      vi.advanceTimersByTime(still + 1);
    });
  });

  test('while the view scrolls no picture is asked; once it is still, those in view or near it, and those further away once it has settled', async () => {
    stillAfter.ms = still;
    // Ahead of the real clock, which earlier tests' scrolls were timed by.
    let clock = performance.now() + 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    scrollingLayout();
    const files = Array.from({ length: 300 }, (_, n) => file(`p${n}`, `pic ${String(n).padStart(3, '0')}.png`));
    const bridge = manualBridge({ list_files: () => Promise.resolve({ folders: [], files }) });
    render(<VaultBrowser onLock={vi.fn()} />);
    await act(async () => {});
    const asked = () => named(bridge.calls, 'thumbnail').map((a) => Number(a.id.slice(1)));
    const answerPending = async () => {
      while (bridge.pending.some((p) => p.cmd === 'thumbnail')) await bridge.answer('thumbnail', null);
    };
    // Still at the top: past the rows in view and near them, on to those further down.
    while (asked().length < 60) await bridge.answer('thumbnail', null);
    expect(asked().at(-1)).toBe(59);
    // Rows of 44 px, 768 in view, 480 near it on either side: 150 to 167 in view, 139 to 178 near.
    const explorer = document.querySelector('.explorer');
    explorer.scrollTop = 150 * 44;
    await act(async () => fireEvent.scroll(explorer));
    const before = asked().length;
    // The call made before the scroll is answered; no other is made while it scrolls.
    await answerPending();
    expect(asked()).toHaveLength(before);
    // Still for a moment: those in view first, then those near it.
    clock += stillAfter.ms;
    await vi.waitFor(() => expect(bridge.pending).toHaveLength(1), { timeout: 10000 });
    await answerPending();
    const moving = asked().slice(before);
    expect(moving.slice(0, 18)).toEqual(Array.from({ length: 18 }, (_, n) => 150 + n));
    expect(moving.every((n) => n >= 139 && n < 179)).toBe(true);
    expect(bridge.pending).toHaveLength(0);
    // Once the view has been still a while, the loader goes on beyond.
    clock += settle;
    await vi.waitFor(() => expect(bridge.pending).toHaveLength(1), { timeout: 10000 });
    await answerPending();
    const further = asked().slice(before + moving.length);
    expect(further.length).toBeGreaterThan(0);
    expect(further.every((n) => n < 139 || n >= 179)).toBe(true);
  });

  test('a thumbnail that arrives while the view scrolls is put in its row, and drawn, once the view is still', async () => {
    stillAfter.ms = still;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // Ahead of the real clock, which earlier tests' scrolls were timed by.
    let clock = performance.now() + 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    vi.stubGlobal('createImageBitmap', async () => ({ width: 3, height: 2, close() {} }));
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage });
    const { answer } = await open({ folders: [], files: [file('1', 'a.png'), file('2', 'b.png')] });
    const canvasOf = (id) => document.querySelector(`[data-key="f:${id}"] canvas.thumb-sm`);
    await answer('thumbnail', 'data:image/jpeg;base64,AAEC');
    expect(canvasOf('1').width).toBe(3);
    await act(async () => fireEvent.scroll(document.querySelector('.explorer')));
    await answer('thumbnail', 'data:image/jpeg;base64,AAED');
    // The row keeps its icon while the view scrolls.
    expect(canvasOf('2')).toBeNull();
    expect(document.querySelector('[data-key="f:2"] .ext-ic')).not.toBeNull();
    await act(async () => {
      clock += still / 2;
      vi.advanceTimersByTime(still / 2);
    });
    expect(canvasOf('2')).toBeNull();
    await act(async () => {
      clock += 51;
      vi.advanceTimersByTime(51);
    });
    expect(canvasOf('2').width).toBe(3);
    expect(drawImage).toHaveBeenCalledTimes(2);
  });

  test('a drop hides the accepted files into the folder under the pointer and lists the failures', async () => {
    const already = pt.errors.already;
    const { calls, emit, answer } = await open(
      { folders: [{ id: 'd', name: 'Docs', parent: null, created: 0 }], files: [] },
      {
        inspect_path: ({ path }) => (path === '/c' ? Promise.reject(already) : Promise.resolve({ name: path.slice(1) })),
      },
    );
    const folderRow = document.querySelector('[data-drop="d"]');
    Object.defineProperty(window, 'devicePixelRatio', { value: 2, configurable: true });
    document.elementFromPoint = (x, y) => (x === 50 && y === 20 ? folderRow : null);
    await emit('drag-enter', { paths: ['/a'], position: { x: 100, y: 40 } });
    expect(folderRow.classList.contains('drop')).toBe(true);
    expect(document.querySelector('.drop-banner').textContent).toBe(` ${pt.dropInto} Docs`);
    await emit('drag-drop', { paths: ['/a', '/b', '/c'], position: { x: 100, y: 40 } });
    expect(document.querySelector('.drop-banner')).toBeNull();
    expect(document.querySelector('.toast.show.error').textContent).toBe(`${pt.someIgnored} ${already}`);
    expect(screen.getByRole('dialog').querySelector('h3').textContent).toBe(pt.hideQ(2));
    expect([...document.querySelectorAll('.filename')].map((e) => e.textContent)).toEqual(['a', 'b']);

    fireEvent.click(screen.getByRole('button', { name: pt.hideBtn(2) }));
    await act(async () => {});
    expect(document.querySelector('.progress-label').textContent).toBe(pt.progress(1, 2));
    expect(await answer('hide_file', {})).toEqual({ path: '/a', folder: 'd' });
    expect(document.querySelector('.progress i').style.width).toBe('50%');
    await answer('hide_file', pt.errors.cantRemove, true);
    expect(named(calls, 'list_files')).toHaveLength(2);
    expect(screen.getByRole('dialog').querySelector('h3').textContent).toBe(pt.failSome);
    expect(document.querySelector('.fail-list li').textContent).toBe(`b ${pt.errors.cantRemove}`);
    // While a dialog is open, drops are ignored.
    await emit('drag-drop', { paths: ['/x'], position: { x: 0, y: 0 } });
    expect(named(calls, 'inspect_path')).toHaveLength(3);
    fireEvent.click(screen.getByRole('button', { name: pt.close }));
    expect(screen.queryByRole('dialog')).toBeNull();
    Object.defineProperty(window, 'devicePixelRatio', { value: 1, configurable: true });
  });

  test('a run where nothing failed shows the done screen 1400 ms from its first painted frame, then closes', async () => {
    const frames = [];
    vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const frame = () => act(() => frames.splice(0).forEach((fn) => fn(0)));
    const { emit, answer } = await open({ folders: [], files: [] }, { inspect_path: () => Promise.resolve({ name: 'a' }) });
    await emit('drag-drop', { paths: ['/a'], position: { x: 0, y: 0 } });
    fireEvent.click(screen.getByRole('button', { name: pt.hideBtn(1) }));
    await act(async () => {});
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await answer('hide_file', {});
    expect(screen.getByRole('dialog').querySelector('h3').textContent).toBe(pt.doneTitle(1));
    // However long the first frame takes, the time starts once it has been painted.
    act(() => vi.advanceTimersByTime(3000));
    frame();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByRole('dialog')).toBeTruthy();
    frame();
    act(() => vi.advanceTimersByTime(1399));
    expect(screen.getByRole('dialog')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('a name the shell could not carry is refused in the failure list, never inspected nor hidden', async () => {
    const bad = { invalid: 'caf\ufffd.txt' };
    const badLine = `caf\ufffd.txt ${pt.errors.badName}`;
    const { calls, emit, answer } = await open(
      { folders: [], files: [] },
      { inspect_path: ({ path }) => Promise.resolve({ name: path.slice(1) }) },
    );
    // Picked beside a file that can be hidden: the run hides that one, the list names the other.
    fireEvent.click(screen.getAllByRole('button', { name: pt.addFiles })[0]);
    await answer('plugin:dialog|open', ['/a', bad]);
    expect(screen.getByRole('dialog').querySelector('h3').textContent).toBe(pt.hideQ(1));
    fireEvent.click(screen.getByRole('button', { name: pt.hideBtn(1) }));
    await act(async () => {});
    expect(await answer('hide_file', {})).toEqual({ path: '/a', folder: null });
    expect(screen.getByRole('dialog').querySelector('h3').textContent).toBe(pt.failSome);
    expect([...document.querySelectorAll('.fail-list li')].map((li) => li.textContent)).toEqual([badLine]);
    fireEvent.click(screen.getByRole('button', { name: pt.close }));
    // Dropped alone: the failure list at once.
    await emit('drag-drop', { paths: [bad], position: { x: 0, y: 0 } });
    expect(screen.getByRole('dialog').querySelector('h3').textContent).toBe(pt.failAll);
    expect([...document.querySelectorAll('.fail-list li')].map((li) => li.textContent)).toEqual([badLine]);
    expect(named(calls, 'inspect_path')).toEqual([{ path: '/a' }]);
    expect(named(calls, 'hide_file')).toHaveLength(1);
  });

  test('a press becomes a drag at 6 px; a folder is no target for itself; the release moves', async () => {
    const folders = ['a', 'b'].map((id) => ({ id, name: id, parent: null, created: 0 }));
    const { calls } = await open({ folders, files: [] }, { move_items: () => Promise.resolve(null) });
    const rowOf = (id) => document.querySelector(`[data-drop="${id}"]`);
    let under = null;
    document.elementFromPoint = () => under;
    fireEvent.mouseDown(rowOf('a'), { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 13, clientY: 14 });
    expect(document.querySelector('.drag-ghost')).toBeNull();
    under = rowOf('a');
    fireEvent.mouseMove(window, { clientX: 16, clientY: 10 });
    expect(document.querySelector('.drag-ghost').textContent).toBe('a');
    expect(rowOf('a').classList.contains('drop')).toBe(false);
    under = rowOf('b');
    fireEvent.mouseMove(window, { clientX: 20, clientY: 60 });
    expect(document.querySelector('.drag-ghost').textContent).toBe('a → b');
    // The web view's click after the release is swallowed.
    await act(async () => {
      fireEvent.mouseUp(window);
      fireEvent.click(rowOf('b'));
    });
    expect(named(calls, 'move_items')).toEqual([{ files: [], folders: ['a'], target: 'b' }]);
    expect(document.querySelector('.drag-ghost')).toBeNull();
    expect(document.querySelector('.toast.show').textContent).toBe(pt.movedTo('b'));
    expect(document.querySelectorAll('.ex-row.sel')).toHaveLength(0);
  });

  test('a folder name the core refuses keeps the dialog open with its error', async () => {
    const { calls } = await open(
      { folders: [{ id: 'd', name: 'Nova pasta', parent: null, created: 0 }], files: [] },
      { create_folder: () => Promise.reject(pt.errors.folderExists) },
    );
    fireEvent.click(screen.getByTitle(/^Nova pasta \(/));
    const input = screen.getByRole('dialog').querySelector('input');
    expect(input.value).toBe(pt.newFolderN(2));
    fireEvent.change(input, { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: pt.createFolder }).disabled).toBe(true);
    fireEvent.change(input, { target: { value: ' nova pasta ' } });
    await act(async () => fireEvent.submit(input.form));
    expect(named(calls, 'create_folder')).toEqual([{ name: ' nova pasta ', parent: null }]);
    expect(document.querySelector('.field-error').textContent).toBe(pt.errors.folderExists);
    expect(input.disabled).toBe(false);
  });

  test('keys do nothing to the browser while a dialog is open or a field has the focus', async () => {
    await open({ folders: [], files: [file('1', 'a.txt'), file('2', 'b.txt')] });
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true });
    expect(document.querySelectorAll('.ex-row.sel')).toHaveLength(2);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'N', ctrlKey: true, shiftKey: true });
    const input = screen.getByRole('dialog').querySelector('input');
    fireEvent.keyDown(input, { key: 'a', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(document.querySelectorAll('.ex-row.sel')).toHaveLength(0);
  });

  test('a toast goes 2800 ms after it was shown, each new one restarting the time', async () => {
    vi.useFakeTimers();
    const folders = ['a', 'b'].map((id) => ({ id, name: id, parent: null, created: 0 }));
    await open({ folders, files: [] }, { delete_folder: () => Promise.resolve(null) });
    const toast = () => document.querySelector('.toast.show')?.textContent ?? null;
    const remove = async (name) => {
      fireEvent.click(screen.getByText(name));
      await act(async () => fireEvent.keyDown(window, { key: 'Delete' }));
    };
    await remove('a');
    expect(toast()).toBe(pt.folderDeleted);
    act(() => vi.advanceTimersByTime(2000));
    await remove('b');
    act(() => vi.advanceTimersByTime(2000));
    expect(toast()).toBe(pt.folderDeleted);
    act(() => vi.advanceTimersByTime(800));
    expect(toast()).toBeNull();
  });

  test('a deleted folder leaves the selection', async () => {
    let folders = [{ id: 'a', name: 'a', parent: null, created: 0 }];
    await open(null, {
      list_files: () => Promise.resolve({ folders, files: [] }),
      delete_folder: () => {
        folders = [];
        return Promise.resolve(null);
      },
    });
    fireEvent.click(screen.getByText('a'));
    expect(document.querySelectorAll('.statusbar span')).toHaveLength(3);
    await act(async () => fireEvent.keyDown(window, { key: 'Delete' }));
    expect([...document.querySelectorAll('.statusbar span')].map((e) => e.textContent)).toEqual([
      pt.items(0),
      pt.statusHint,
    ]);
  });

  test('Escape closes the context menu and empties the selection', async () => {
    await open({ folders: [], files: [file('1', 'a.txt')] });
    fireEvent.contextMenu(screen.getByText('a.txt'), { clientX: 5, clientY: 5 });
    expect(document.querySelectorAll('.ctx-menu button')).toHaveLength(3);
    expect(document.querySelectorAll('.ex-row.sel')).toHaveLength(1);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.ctx-menu')).toBeNull();
    expect(document.querySelectorAll('.ex-row.sel')).toHaveLength(0);
  });
});

// Each entry of the context menu reaches its own action.
describe('context menu entries', () => {
  const listing = { folders: [{ id: 'd', name: 'pasta', parent: null, created: 0 }], files: [file('1', 'a.txt')] };
  const dialogShown = () => expect(screen.getByRole('dialog')).toBeTruthy();
  test.each([
    ['pasta', 'open', () => expect(document.querySelector('.crumb.here').textContent).toBe('pasta')],
    ['pasta', 'rename', () => expect(screen.getByRole('dialog').querySelector('input').value).toBe('pasta')],
    ['pasta', 'moveTo', dialogShown],
    ['pasta', 'deleteFolder', (calls) => expect(named(calls, 'delete_folder')).toEqual([{ id: 'd' }])],
    ['a.txt', 'openDefault', (calls) => expect(named(calls, 'open_file')).toEqual([{ id: '1' }])],
    ['a.txt', 'restoreDots', (calls) => expect(named(calls, 'plugin:dialog|save')[0].defaultPath).toBe('a.txt')],
    ['a.txt', 'moveTo', dialogShown],
    [null, 'newFolder', dialogShown],
    [null, 'addFiles', (calls) => expect(named(calls, 'plugin:dialog|open')).toHaveLength(1)],
  ])('on %s, %s', async (name, label, expectation) => {
    const { calls } = await open(listing);
    const at = name ? screen.getByText(name) : document.querySelector('.explorer');
    fireEvent.contextMenu(at, { clientX: 5, clientY: 5 });
    const entry = [...document.querySelectorAll('.ctx-menu button')].find(
      (b) => b.querySelector('span').textContent === pt[label],
    );
    await act(async () => fireEvent.click(entry));
    expect(document.querySelector('.ctx-menu')).toBeNull();
    expectation(calls);
  });
});

describe('open and restore', () => {
  test('a failed open replaces the sticky toast with the sentence; the buttons wait for the call', async () => {
    const { answer } = await open({ folders: [], files: [file('1', 'a.txt'), file('2', 'b.txt')] });
    fireEvent.click(screen.getAllByRole('button', { name: pt.open })[0]);
    expect(document.querySelector('.toast.show').textContent).toBe(pt.opening);
    expect(document.querySelectorAll('.text-btn:disabled')).toHaveLength(4);
    await answer('open_file', pt.errors.noProgram, true);
    expect(document.querySelector('.toast.show.error').textContent).toBe(pt.errors.noProgram);
    expect(document.querySelectorAll('.text-btn:disabled')).toHaveLength(0);
  });

  test('restoring from the viewer: a cancelled or uncarried save changes nothing; a restore closes the viewer', async () => {
    const files = [file('1', 'a.png')];
    const { calls, answer } = await open(null, {
      list_files: () => Promise.resolve({ folders: [], files: [...files] }),
      thumbnail: () => Promise.resolve(null),
    });
    fireEvent.doubleClick(screen.getByText('a.png'));
    await answer('preview', 'data:image/jpeg;base64,AAAA');
    fireEvent.click(document.querySelectorAll('.viewer-btn')[1]);
    expect(await answer('plugin:dialog|save', null)).toEqual({ title: pt.restoreTitle, defaultPath: 'a.png' });
    expect(named(calls, 'restore_file')).toHaveLength(0);
    expect(document.querySelector('.viewer')).toBeTruthy();
    fireEvent.click(document.querySelectorAll('.viewer-btn')[1]);
    // A destination that cannot be carried exactly is refused.
    await answer('plugin:dialog|save', { invalid: 'caf\ufffd.png' });
    expect(document.querySelector('.toast.show.error').textContent).toBe(pt.errors.badDest);
    expect(named(calls, 'restore_file')).toHaveLength(0);
    fireEvent.click(document.querySelectorAll('.viewer-btn')[1]);
    await answer('plugin:dialog|save', '/home/u/a.png');
    expect(document.querySelector('.toast.show').textContent).toBe(pt.restoring);
    files.pop();
    expect(await answer('restore_file', null)).toEqual({ id: '1', dest: '/home/u/a.png' });
    expect(document.querySelector('.viewer')).toBeNull();
    expect(document.querySelector('.toast.show').textContent).toBe(pt.restored);
    expect(screen.getByText(pt.emptyTitle)).toBeTruthy();
  });
});

describe('ImageViewer in the browser', () => {
  test('stepping wraps around and shows only the last preview asked for', async () => {
    const files = [file('1', 'a.png'), file('2', 'b.png'), file('3', 'c.png')];
    const { calls, answer } = await open(
      { folders: [], files },
      { thumbnail: () => Promise.resolve(null) },
    );
    fireEvent.doubleClick(screen.getByText('c.png'));
    expect(document.querySelector('.viewer .spinner')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(named(calls, 'preview').map((a) => a.id)).toEqual(['3', '1', '2']);
    await answer('preview', 'data:image/jpeg;base64,THREE');
    await answer('preview', 'data:image/jpeg;base64,ONE');
    expect(document.querySelector('.viewer-stage canvas')).toBeNull();
    await answer('preview', null);
    expect(document.querySelector('.viewer-empty').textContent).toBe(pt.cantShow);
    expect(document.querySelector('.viewer-meta').textContent).toBe(`10 B · ${pt.progress(2, 3)}`);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.viewer')).toBeNull();
  });
});
