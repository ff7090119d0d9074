// When the view counts as still: frames without a scroll, and time since the last.
import { afterEach, expect, test, vi } from 'vitest';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

test('a late frame of a scroll is not its end: still once two frames have gone by without one and the time has passed', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  // Frames run by hand.
  let frames = [];
  vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
  const paint = () => {
    const due = frames;
    frames = [];
    due.forEach((fn) => fn());
  };
  let clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const later = (ms) => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  };
  // Loaded afresh: its clock of the last scroll is this test's.
  vi.resetModules();
  const { stillAfter, stillIn, whenStill } = await import('../src/stillness.js');
  const scroll = () => document.dispatchEvent(new Event('scroll'));
  const woken = vi.fn();

  scroll();
  whenStill(woken);
  paint();
  // A frame that takes long, past the time, with no scroll of its own: not yet still.
  later(stillAfter.ms + 30);
  paint();
  expect([woken.mock.calls.length, stillIn() > 0]).toEqual([0, true]);
  // A frame that scrolls again starts the count anew.
  scroll();
  paint();
  later(stillAfter.ms + 1);
  paint();
  expect(woken).not.toHaveBeenCalled();
  paint();
  expect([woken.mock.calls.length, stillIn() <= 0]).toEqual([1, true]);

  // Frames that come quickly: still once the time has passed too.
  scroll();
  whenStill(woken);
  paint();
  paint();
  paint();
  expect(woken).toHaveBeenCalledTimes(1);
  later(stillAfter.ms + 1);
  expect(woken).toHaveBeenCalledTimes(2);
});
