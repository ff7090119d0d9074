// A file's icon in the rows and tiles as a small raster image in the theme's colour, one
// per size, kept in the document's --file-glyph properties. An inline vector icon is
// stroked again whenever its row or tile is painted, and with software GL that cost
// frames each time lines came into a scrolled view; an image is painted by copying its
// pixels.
import { filePaths, fileStroke } from './icons.jsx';

// The property and the size in CSS pixels of each glyph (details.css, grid.css).
export const glyphs = [
  ['--file-glyph', 52],
  ['--file-glyph-sm', 20],
];

export function paintFileGlyphs(root = document.documentElement) {
  const colour = window.getComputedStyle(root).getPropertyValue('--ink-2').trim() || '#6e6e6e';
  const scale = Math.max(2, Math.ceil(window.devicePixelRatio || 1));
  for (const [property, size] of glyphs) {
    const canvas = document.createElement('canvas');
    canvas.width = size * scale;
    canvas.height = size * scale;
    const ctx = canvas.getContext('2d');
    if (!ctx || typeof Path2D !== 'function') return;
    ctx.scale(canvas.width / 24, canvas.height / 24);
    ctx.strokeStyle = colour;
    ctx.lineWidth = fileStroke;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    filePaths.forEach((d) => ctx.stroke(new Path2D(d)));
    root.style.setProperty(property, `url("${canvas.toDataURL('image/png')}")`);
  }
}

// Paints the glyphs now and again whenever the theme changes.
export function keepFileGlyphs(root = document.documentElement) {
  paintFileGlyphs(root);
  const observer = new MutationObserver(() => paintFileGlyphs(root));
  observer.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
  return () => observer.disconnect();
}
