import { afterEach, expect, test, vi } from 'vitest';
import { keepFileGlyph } from '../src/fileGlyph.js';
import { filePaths, fileStroke } from '../src/icons.jsx';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

test("the tiles' file glyph is drawn in the theme's colour, and again when the theme changes", async () => {
  vi.stubGlobal('Path2D', class { constructor(d) { this.d = d; } });
  const drawn = [];
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function context() {
    const ctx = { scale() {}, stroke: (path) => drawn.push([ctx.strokeStyle, ctx.lineWidth, path.d]) };
    return ctx;
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(() => `data:image/png;base64,${drawn.length}`);
  const root = document.documentElement;
  root.style.setProperty('--ink-2', '#6e6e6e');
  const stop = keepFileGlyph(root);
  expect(drawn).toEqual(filePaths.map((d) => ['#6e6e6e', fileStroke, d]));
  expect(root.style.getPropertyValue('--file-glyph')).toBe('url("data:image/png;base64,2")');

  root.style.setProperty('--ink-2', '#a1a1a1');
  root.setAttribute('data-theme', 'dark');
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(drawn.slice(2).map(([colour]) => colour)).toEqual(['#a1a1a1', '#a1a1a1']);
  expect(root.style.getPropertyValue('--file-glyph')).toBe('url("data:image/png;base64,4")');
  stop();
});
