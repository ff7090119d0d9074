import { afterEach, expect, test, vi } from 'vitest';
import { glyphs, keepFileGlyphs } from '../src/fileGlyph.js';
import { filePaths, fileStroke } from '../src/icons.jsx';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

test("the file glyphs are drawn in the theme's colour, and again when the theme changes", async () => {
  vi.stubGlobal(
    'Path2D',
    class {
      constructor(d) {
        this.d = d;
      }
    },
  );
  const drawn = [];
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function context() {
    const ctx = { scale() {}, stroke: (path) => drawn.push([this.width, ctx.strokeStyle, ctx.lineWidth, path.d]) };
    return ctx;
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(function url() {
    return `data:image/png;base64,${this.width}-${drawn.length}`;
  });
  const root = document.documentElement;
  const sizes = glyphs.map(([, size]) => size * 2);
  root.style.setProperty('--ink-2', '#6e6e6e');
  const stop = keepFileGlyphs(root);
  expect(drawn).toEqual(sizes.flatMap((width) => filePaths.map((d) => [width, '#6e6e6e', fileStroke, d])));
  expect(glyphs.map(([property]) => root.style.getPropertyValue(property))).toEqual([
    `url("data:image/png;base64,${sizes[0]}-2")`,
    `url("data:image/png;base64,${sizes[1]}-4")`,
  ]);

  root.style.setProperty('--ink-2', '#a1a1a1');
  root.setAttribute('data-theme', 'dark');
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(drawn.slice(4).map(([, colour]) => colour)).toEqual(['#a1a1a1', '#a1a1a1', '#a1a1a1', '#a1a1a1']);
  expect(root.style.getPropertyValue(glyphs[1][0])).toBe(`url("data:image/png;base64,${sizes[1]}-8")`);
  stop();
});
