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
      request.resolve = () => resolve({ width: 3, height: 2, close: vi.fn() });
    });
  });
  drawImage = vi.fn();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const names = () => Promise.all(asked.map((r) => r.blob.text()));
const decodeAll = async () => {
  for (let i = 0; i < asked.length; i += 1) await act(async () => asked[i].resolve());
};

test('the pictures in the window are decoded first and at once, the others two at a time; one gone before its turn is not', async () => {
  // Where each canvas lies, by its data-top; the window is 768 high.
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
    const top = Number(this.dataset.top);
    return { top, bottom: top + 10, left: 0, right: 10, width: 10, height: 10 };
  });
  const tops = { far: -2000, above: -600, one: 100, two: 300, three: 500, below: 900, further: 1500, last: 1600 };
  const pictures = (shown) => shown.map((n) => <Picture key={n} url={urlOf(n)} data-top={tops[n]} />);
  const { rerender } = render(<div>{pictures(Object.keys(tops))}</div>);
  await act(async () => {});
  expect(await names()).toEqual(['one', 'two', 'three']);
  await act(async () => asked[0].resolve());
  await act(async () => asked[1].resolve());
  expect(await names()).toEqual(['one', 'two', 'three', 'below']);
  rerender(<div>{pictures(['far', 'one', 'two', 'three', 'below', 'further', 'last'])}</div>);
  await decodeAll();
  expect(await names()).toEqual(['one', 'two', 'three', 'below', 'further', 'last', 'far']);
  expect(document.querySelectorAll('canvas[width="3"]')).toHaveLength(7);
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
