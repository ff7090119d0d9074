// Pictures while the view scrolls. A file of its own: the time the view last scrolled is the
// module's, and the tests of picture.test.jsx never scroll.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { Picture } from '../src/Picture.jsx';
import { stillAfter } from '../src/stillness.js';

// The time the view waits is counted here; its frames, in stillness.test.js.
const { frames } = stillAfter;
beforeEach(() => {
  stillAfter.frames = 0;
});

afterEach(() => {
  stillAfter.frames = frames;
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

test('while the view scrolls no picture is decoded nor drawn, not even one decoded before; once it is still they are', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const asked = [];
  vi.stubGlobal('createImageBitmap', (blob) => {
    const request = { blob };
    asked.push(request);
    return new Promise((resolve) => {
      request.resolve = () => resolve({ width: 3, height: 2, close: vi.fn() });
    });
  });
  const drawImage = vi.fn();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage });
  const urlOf = (name) => `data:image/png;base64,${btoa(name)}`;
  let clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const scroll = () => act(() => document.querySelector('.view').dispatchEvent(new Event('scroll')));
  // Time passes and the timers due by then run.
  const later = (ms) =>
    act(async () => {
      clock += ms;
      vi.advanceTimersByTime(ms);
    });

  const { rerender } = render(<div className="view" />);
  await scroll();
  rerender(
    <div className="view">
      {['a', 'b'].map((n) => (
        <Picture key={n} url={urlOf(n)} />
      ))}
    </div>,
  );
  await act(async () => {});
  expect(asked).toHaveLength(0);
  // Another scroll before the view was still: the wait starts again from it.
  await later(stillAfter.ms - 10);
  await scroll();
  await later(stillAfter.ms - 10);
  expect(asked).toHaveLength(0);
  await later(11);
  expect(asked).toHaveLength(1);

  // Its decoding ends while the view scrolls again: drawn once the view is still, and only
  // then is the next one asked.
  await scroll();
  await act(async () => asked[0].resolve());
  expect(drawImage).not.toHaveBeenCalled();
  expect(asked).toHaveLength(1);
  await later(stillAfter.ms + 1);
  expect(drawImage).toHaveBeenCalledTimes(1);
  expect(asked).toHaveLength(2);
  await act(async () => asked[1].resolve());
  expect(drawImage).toHaveBeenCalledTimes(2);
  expect(await Promise.all(asked.map((r) => r.blob.text()))).toEqual(['a', 'b']);
});
