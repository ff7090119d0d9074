import { act, fireEvent, render } from '@testing-library/react';
import { useRef } from 'react';
import { describe, expect, test } from 'vitest';
import { itemSpan, itemsInView, linesFor, overscan, revealTop, step, useWindowedLines } from '../src/windowing.js';

describe('the lines rendered around the view', () => {
  // Lines of 40 px from 50 px down; the view is 400 high; the margin is overscan / 40 lines.
  const extra = Math.ceil(overscan / 40);
  const at = (top, lines = 1000, current = null) => linesFor({ top, height: 400, start: 50, pitch: 40, lines }, current);

  test.each([
    ['at the top', 0, 1000, { first: 0, last: 9 + extra }],
    ['in the middle', 50 + 40 * 500, 1000, { first: 500 - extra, last: 510 + extra }],
    ['at the end, clamped', 50 + 40 * 995, 1000, { first: 995 - extra, last: 1000 }],
    ['past the end of a shorter listing', 50 + 40 * 995, 3, { first: 0, last: 3 }],
    ['an empty listing', 0, 0, { first: 0, last: 0 }],
  ])('%s', (_, top, lines, out) => {
    expect(at(top, lines)).toEqual(out);
  });

  test('a scroll shorter than a step keeps the block; one the view leaves moves it', () => {
    const block = at(50 + 40 * 500);
    expect(at(50 + 40 * 502, 1000, block)).toBe(block);
    expect(at(50 + 40 * (500 + extra + 1), 1000, block).first).toBeGreaterThan(block.first);
    // A block kept from a longer listing is not kept past the end of this one.
    expect(at(0, 5, { first: 0, last: 40 })).toEqual({ first: 0, last: 5 });
  });

  test('scrolling on, the rendered lines follow the view a step at a time', () => {
    // From line 500 to line 600 and back, ten pixels at a time: every move brings in at
    // most a step's lines, and the view keeps the overscan less a step on either side.
    const most = Math.ceil(step / 40);
    const tops = Array.from({ length: 401 }, (_, n) => 50 + 40 * 500 + 10 * n);
    let block = at(tops[0]);
    const moves = [];
    for (const top of [...tops, ...tops.reverse()]) {
      const next = at(top, 1000, block);
      if (next !== block) moves.push(Math.max(next.last - block.last, block.first - next.first));
      block = next;
      const line = (top - 50) / 40;
      expect(line - block.first).toBeGreaterThanOrEqual(extra - most);
      expect(block.last - (line + 10)).toBeGreaterThanOrEqual(extra - most);
    }
    expect(moves.length).toBeGreaterThan(60);
    expect(Math.max(...moves)).toBeLessThanOrEqual(most);
  });

  test('an unknown pitch renders one line to be measured', () => {
    expect(linesFor({ top: 0, height: 400, start: 0, pitch: 0, lines: 50 }, null)).toEqual({ first: 0, last: 1 });
  });
});

describe('revealing an item', () => {
  test.each([
    ['already in view', 100, 300, 40, 100],
    ['above, under the sticky heading', 300, 310, 38, 272],
    ['below', 0, 500, 0, 144],
    ['at the very top', 10, 20, 38, 0],
  ])('%s', (_, top, itemTop, covered, out) => {
    expect(revealTop(top, 400, itemTop, 44, covered)).toBe(out);
  });

  test('items in view and their place follow the columns of the grid', () => {
    const layout = { start: 18, pitch: 226, size: 218, columns: 6, height: 500 };
    expect(itemsInView(layout, 0, 100)).toEqual({ first: 0, last: 18 });
    expect(itemsInView(layout, 18 + 226 * 10, 100)).toEqual({ first: 60, last: 78 });
    expect(itemsInView(layout, 18 + 226 * 15, 100)).toEqual({ first: 90, last: 100 });
    expect(itemSpan(layout, 13)).toEqual({ top: 18 + 226 * 2, height: 218 });
    expect(itemsInView(null, 0, 7)).toEqual({ first: 0, last: 7 });
  });
});

describe('the rendered lines as the view scrolls', () => {
  // A thousand rows of 40 px in a view of 400 (jsdom lays nothing out: the geometry is
  // given and the view's height stands in through the window's).
  function Rows() {
    const scroller = useRef(null);
    const measure = () => ({ start: 0, pitch: 40, size: 40, columns: 1, covered: 0 });
    const shown = useWindowedLines({ scroller, count: 1000, measure });
    return (
      <div className="scroller" ref={scroller}>
        {Array.from({ length: shown.last - shown.first }, (_, n) => (
          <div className="row" key={shown.first + n} data-n={shown.first + n} />
        ))}
      </div>
    );
  }
  const rendered = (container) => {
    const rows = [...container.querySelectorAll('.row')].map((r) => Number(r.dataset.n));
    return [rows[0], rows[rows.length - 1] + 1];
  };
  const aTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  test('lines still covering the view follow a moment later; a view that left them gets its lines at once', async () => {
    const height = window.innerHeight;
    window.innerHeight = 400;
    try {
      const { container } = render(<Rows />);
      const el = container.querySelector('.scroller');
      const [, last] = rendered(container);
      expect(last).toBe(10 + Math.ceil(overscan / 40));
      // Two steps down: the rendered lines still reach past the view's bottom.
      el.scrollTop = 2 * step;
      fireEvent.scroll(el);
      expect(rendered(container)).toEqual([0, last]);
      await act(aTask);
      expect(rendered(container)[1]).toBeGreaterThan(last);
      // A jump far down: the lines of the new place are there within the event.
      el.scrollTop = 40 * 500;
      fireEvent.scroll(el);
      const [first, end] = rendered(container);
      expect(first).toBeLessThanOrEqual(500);
      expect(end).toBeGreaterThanOrEqual(510);
    } finally {
      window.innerHeight = height;
    }
  });
});
