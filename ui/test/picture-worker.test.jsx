// Pictures decoded by the page's workers. A file of its own: the workers are the module's,
// made once, and the other picture tests run where there are none; each test here loads
// the module afresh.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';

// The picture module as first loaded, with `workers` of them at most.
async function pictures(workers) {
  vi.resetModules();
  const module = await import('../src/Picture.jsx');
  module.pictureTiming.workers = workers;
  return module;
}

// Workers whose messages the test answers by hand.
function handWorkers() {
  const workers = [];
  const posted = [];
  vi.stubGlobal(
    'Worker',
    class {
      constructor() {
        this.terminate = vi.fn();
        workers.push(this);
      }

      postMessage(message) {
        posted.push({ ...message, worker: this });
      }
    },
  );
  vi.stubGlobal('OffscreenCanvas', class {});
  vi.spyOn(HTMLCanvasElement.prototype, 'clientWidth', 'get').mockReturnValue(26);
  vi.spyOn(HTMLCanvasElement.prototype, 'clientHeight', 'get').mockReturnValue(26);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: vi.fn() });
  vi.spyOn(performance, 'now').mockReturnValue(0);
  return { workers, posted };
}

const urlOf = (name) => `data:image/png;base64,${btoa(name)}`;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

test('the workers decode pictures side by side, each one at a time, the next to whichever is idle first', async () => {
  const { Picture } = await pictures(2);
  const { workers, posted } = handWorkers();
  vi.stubGlobal('createImageBitmap', async () => ({ width: 3, height: 2, close: vi.fn() }));
  render(
    <div>
      {['a', 'b', 'c', 'd'].map((n) => (
        <Picture key={n} className={n} url={urlOf(n)} />
      ))}
    </div>,
  );
  await act(async () => {});
  expect(posted.map((m) => [m.url, workers.indexOf(m.worker)])).toEqual([
    [urlOf('a'), 0],
    [urlOf('b'), 1],
  ]);
  const answer = (m) => act(async () => m.worker.onmessage({ data: { id: m.id, bitmap: { width: 26, height: 26, close() {} } } }));
  await answer(posted[1]);
  await answer(posted[0]);
  expect(posted.slice(2).map((m) => [m.url, workers.indexOf(m.worker)])).toEqual([
    [urlOf('c'), 1],
    [urlOf('d'), 0],
  ]);
  expect(document.querySelector('canvas.a').width).toBe(26);
  for (const m of posted.slice(2)) await answer(m);
  expect(workers).toHaveLength(2);
});

test('a worker decodes each picture at its box, one at a time, and the page copies the pixels in; once it fails, the page decodes', async () => {
  const { Picture } = await pictures(1);
  const { workers, posted } = handWorkers();
  const here = [];
  vi.stubGlobal('createImageBitmap', async (blob) => {
    here.push(await blob.text());
    return { width: 3, height: 2, close: vi.fn() };
  });
  const drawImage = vi.fn();
  HTMLCanvasElement.prototype.getContext.mockReturnValue({ drawImage });
  render(
    <div>
      {['a', 'b', 'c'].map((n) => (
        <Picture key={n} className={n} url={urlOf(n)} />
      ))}
    </div>,
  );
  await act(async () => {});
  expect(workers).toHaveLength(1);
  const [worker] = workers;
  expect(posted).toEqual([
    { id: expect.any(Number), url: urlOf('a'), box: { width: 26, height: 26, radius: 0 }, worker },
  ]);

  // Drawn as it stands: the worker drew it at the box's size.
  const bitmap = { width: 26, height: 26, close: vi.fn() };
  await act(async () => worker.onmessage({ data: { id: posted[0].id, bitmap } }));
  const a = document.querySelector('canvas.a');
  expect([a.width, a.height]).toEqual([26, 26]);
  expect(drawImage).toHaveBeenCalledWith(bitmap, 0, 0);
  expect(bitmap.close).toHaveBeenCalled();
  expect(posted.map((m) => m.url)).toEqual([urlOf('a'), urlOf('b')]);

  // A picture that does not decode leaves its canvas empty, and the next is asked.
  await act(async () => worker.onmessage({ data: { id: posted[1].id, bitmap: null } }));
  expect(document.querySelector('canvas.b').width).toBe(0);
  expect(posted.map((m) => m.url)).toEqual([urlOf('a'), urlOf('b'), urlOf('c')]);

  // The worker fails: the picture it was asked for is decoded here, and so are later ones.
  await act(async () => worker.onerror(new Event('error')));
  expect(worker.terminate).toHaveBeenCalled();
  expect(here).toEqual(['c']);
  // Drawn here at its box from the picture as decoded.
  expect(document.querySelector('canvas.c').width).toBe(26);
  expect(drawImage).toHaveBeenLastCalledWith(expect.anything(), 0.5, 0, 2, 2, 0, 0, 26, 26);
  render(<Picture className="d" url={urlOf('d')} />);
  await act(async () => {});
  expect(here).toEqual(['c', 'd']);
  expect(workers).toHaveLength(1);
  expect(posted).toHaveLength(3);
});

test('the worker answers every request: the picture drawn at its box, at its own size, or null', async () => {
  const drawn = [];
  vi.stubGlobal(
    'OffscreenCanvas',
    class {
      constructor(width, height) {
        Object.assign(this, { width, height });
      }

      getContext() {
        return { drawImage: (...a) => drawn.push(a), beginPath() {}, roundRect() {}, clip() {} };
      }

      transferToImageBitmap() {
        return { width: this.width, height: this.height, close: vi.fn() };
      }
    },
  );
  const decoded = { width: 320, height: 240, close: vi.fn() };
  vi.stubGlobal('createImageBitmap', async (blob) => {
    if ((await blob.text()) === 'bad') throw new Error('not a picture');
    return decoded;
  });
  const answers = [];
  let refuse = false;
  vi.spyOn(window, 'postMessage').mockImplementation((message) => {
    if (refuse && message.bitmap) throw new Error('cannot be cloned');
    answers.push(message);
  });
  await import('../src/pictureWorker.js');
  const ask = (data) => window.onmessage({ data });
  const urlOf = (name) => `data:image/png;base64,${btoa(name)}`;

  await ask({ id: 1, url: urlOf('a'), box: { width: 52, height: 52, radius: 10 } });
  expect(answers[0]).toEqual({ id: 1, bitmap: expect.objectContaining({ width: 52, height: 52 }) });
  expect(drawn[0]).toEqual([decoded, 40, 0, 240, 240, 0, 0, 52, 52]);
  expect(decoded.close).toHaveBeenCalledTimes(1);

  await ask({ id: 2, url: urlOf('a'), box: null });
  expect(answers[1]).toEqual({ id: 2, bitmap: decoded });

  await ask({ id: 3, url: urlOf('bad'), box: null });
  refuse = true;
  await ask({ id: 4, url: urlOf('a'), box: { width: 26, height: 26, radius: 0 } });
  expect(answers.slice(2)).toEqual([
    { id: 3, bitmap: null },
    { id: 4, bitmap: null },
  ]);
});
