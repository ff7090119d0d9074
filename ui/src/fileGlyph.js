// The file icon of the tiles as one small raster image in the theme's colour, kept in
// the --file-glyph property of the document. An inline vector icon is stroked again
// whenever its tile is painted, and with software GL that cost frames each time a line
// of tiles came into a scrolled grid; an image is painted by copying its pixels.
import { filePaths, fileStroke } from './icons.jsx';

// The glyph's size in CSS pixels (grid.css).
export const glyphSize = 52;

export function paintFileGlyph(root = document.documentElement) {
  const scale = Math.max(2, Math.ceil(window.devicePixelRatio || 1));
  const canvas = document.createElement('canvas');
  canvas.width = glyphSize * scale;
  canvas.height = glyphSize * scale;
  const ctx = canvas.getContext('2d');
  if (!ctx || typeof Path2D !== 'function') return;
  ctx.scale(canvas.width / 24, canvas.height / 24);
  ctx.strokeStyle = window.getComputedStyle(root).getPropertyValue('--ink-2').trim() || '#6e6e6e';
  ctx.lineWidth = fileStroke;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  filePaths.forEach((d) => ctx.stroke(new Path2D(d)));
  root.style.setProperty('--file-glyph', `url("${canvas.toDataURL('image/png')}")`);
}

// Paints the glyph now and again whenever the theme changes.
export function keepFileGlyph(root = document.documentElement) {
  paintFileGlyph(root);
  const observer = new MutationObserver(() => paintFileGlyph(root));
  observer.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
  return () => observer.disconnect();
}
