// Pictures drawn into canvases: the order of decoding and the pixels handed from a picture
// that leaves to one that enters.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { Picture } from '../src/Picture.jsx';

const urlOf = (name) => `data:image/png;base64,${btoa(name)}`;

// Decoding answered by hand: each request is the name its URL carries.
let asked;
let drawImage;
beforeEach(() => {
  asked = [];
  vi.stubGlobal('createImageBitmap', (blob) => {
    const request = { blob };
    asked.push(request);
    return new Promise((resolve) => {
      request.resolve = (size = { width: 3, height: 2 }) => resolve({ ...size, close: vi.fn() });
    });
  });
  drawImage = vi.fn();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage });
  // No decoding takes time unless a test says so: the frame's share is never used up.
  vi.spyOn(performance, 'now').mockReturnValue(0);
});

afterEach(async () => {
  // Every decoding ends, as the engine's do: the next test starts with none running.
  for (const request of asked) await act(async () => request.resolve());
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const names = () => Promise.all(asked.map((r) => r.blob.text()));
const decodeAll = async () => {
  for (let i = 0; i < asked.length; i += 1) await act(async () => asked[i].resolve());
};

test('pictures are decoded one at a time, those in the window first; one gone before its turn is not', async () => {
  // Where each canvas lies, by its data-top; the window is 768 high.
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
    const top = Number(this.dataset.top);
    return { top, bottom: top + 10, left: 0, right: 10, width: 10, height: 10 };
  });
  const tops = { far: -2000, above: -600, one: 100, two: 300, three: 500, below: 900, further: 1500, last: 1600 };
  const pictures = (shown) => shown.map((n) => <Picture key={n} url={urlOf(n)} data-top={tops[n]} />);
  const { rerender } = render(<div>{pictures(Object.keys(tops))}</div>);
  await act(async () => {});
  expect(await names()).toEqual(['one']);
  await act(async () => asked[0].resolve());
  expect(await names()).toEqual(['one', 'two']);
  rerender(<div>{pictures(['far', 'one', 'two', 'three', 'below', 'further', 'last'])}</div>);
  await decodeAll();
  expect(await names()).toEqual(['one', 'two', 'three', 'below', 'further', 'last', 'far']);
  expect(document.querySelectorAll('canvas[width="3"]')).toHaveLength(7);
});

test('a picture is drawn at the size of its box, cut to its shape, its corners rounded into it, and pictures wait for the next frame once a frame has had its share', async () => {
  // Boxes of 26 x 26 CSS pixels at a device pixel ratio of 2; each decoding takes 4 ms.
  vi.spyOn(HTMLCanvasElement.prototype, 'clientWidth', 'get').mockReturnValue(26);
  vi.spyOn(HTMLCanvasElement.prototype, 'clientHeight', 'get').mockReturnValue(26);
  vi.stubGlobal('devicePixelRatio', 2);
  let clock = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const frames = [];
  vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
  const decode = async (n) => {
    clock += 4;
    await act(async () => asked[n].resolve({ width: 320, height: 240 }));
  };
  const context = { drawImage, beginPath: vi.fn(), roundRect: vi.fn(), clip: vi.fn() };
  HTMLCanvasElement.prototype.getContext.mockReturnValue(context);
  render(
    <div>
      {['a', 'b', 'c'].map((n) => (
        <Picture key={n} url={urlOf(n)} style={n === 'a' ? { '--picture-radius': '5px' } : undefined} />
      ))}
    </div>,
  );
  await act(async () => {});
  await decode(0);
  // The middle of the picture, 240 x 240, into 52 x 52 device pixels, its corners rounded
  // into the pixels at 5 CSS pixels.
  const [a] = document.querySelectorAll('canvas');
  expect([a.width, a.height]).toEqual([52, 52]);
  expect(drawImage).toHaveBeenLastCalledWith(expect.anything(), 40, 0, 240, 240, 0, 0, 52, 52);
  expect(context.roundRect).toHaveBeenCalledWith(0, 0, 52, 52, 10);
  expect(context.clip).toHaveBeenCalledTimes(1);
  // Its pixels are held in memory, not in a texture of a layer of its own.
  expect(HTMLCanvasElement.prototype.getContext).toHaveBeenLastCalledWith('2d', { willReadFrequently: true });
  await decode(1);
  // Eight of the frame's six milliseconds are gone: the third waits for the next frame.
  expect(asked).toHaveLength(2);
  expect(frames).toHaveLength(1);
  await act(async () => frames.shift()(clock));
  expect(await names()).toEqual(['a', 'b', 'c']);
});

test('a picture that leaves hands its pixels to one entering with its URL at once; others are emptied', async () => {
  const { rerender } = render(
    <div>
      <Picture key="row-a" className="row" url={urlOf('a')} />
      <Picture key="row-b" className="row" url={urlOf('b')} />
    </div>,
  );
  await act(async () => {});
  await decodeAll();
  const [rowA, rowB] = document.querySelectorAll('canvas.row');
  expect([rowA.width, rowB.width]).toEqual([3, 3]);
  // The same picture in another element, in the same task as the old one leaves.
  act(() =>
    rerender(
      <div>
        <Picture key="tile-a" className="tile" url={urlOf('a')} />
      </div>,
    ),
  );
  const tile = document.querySelector('canvas.tile');
  expect([tile.width, tile.height]).toEqual([3, 2]);
  expect(drawImage).toHaveBeenLastCalledWith(rowA, 0, 0);
  expect(rowA.width).toBe(0);
  await act(async () => {});
  expect(asked).toHaveLength(2);
  expect([rowB.width, rowB.height]).toEqual([0, 0]);
  // Too late to be taken over: decoded afresh.
  act(() => rerender(<div />));
  await act(async () => {});
  expect(tile.width).toBe(0);
  render(<Picture className="late" url={urlOf('a')} />);
  await act(async () => {});
  expect(await names()).toEqual(['a', 'b', 'a']);
});
