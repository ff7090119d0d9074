// Pictures decoded while the view scrolls. A file of its own: the frame the decoding waits
// for is the module's, and the tests of picture.test.jsx leave theirs never run.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { Picture } from '../src/Picture.jsx';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

test('while the view scrolls a frame has half the share, and a decoding that took more leaves the next frame to the scroll', async () => {
  const asked = [];
  vi.stubGlobal('createImageBitmap', (blob) => {
    const request = { blob };
    asked.push(request);
    return new Promise((resolve) => {
      request.resolve = () => resolve({ width: 3, height: 2, close: vi.fn() });
    });
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: vi.fn() });
  const urlOf = (name) => `data:image/png;base64,${btoa(name)}`;
  let clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const frames = [];
  vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
  const frame = () => act(async () => frames.shift()(clock));
  render(
    <div className="view">
      {['a', 'b', 'c', 'd'].map((n) => (
        <Picture key={n} url={urlOf(n)} />
      ))}
    </div>,
  );
  act(() => document.querySelector('.view').dispatchEvent(new Event('scroll')));
  await act(async () => {});
  clock += 6;
  await act(async () => asked[0].resolve());
  // Six milliseconds against three: the next frame is the scroll's alone.
  expect(asked).toHaveLength(1);
  await frame();
  expect(asked).toHaveLength(1);
  await frame();
  expect(asked).toHaveLength(2);
  clock += 6;
  await act(async () => asked[1].resolve());
  // Once the view has been still for a while, each frame has its whole share again.
  clock += 200;
  await frame();
  expect(asked).toHaveLength(3);
  clock += 4;
  await act(async () => asked[2].resolve());
  expect(await Promise.all(asked.map((r) => r.blob.text()))).toEqual(['a', 'b', 'c', 'd']);
});
