import { currentDict } from './prefs.js';

export const minKeyLength = 10;

const weakStarts = ['0123456789', '1234567890', 'abcdefgh', 'senha', 'password', 'qwerty'];

// Lengths are UTF-16 code units, as the web view counts them.
export function estimateKeyStrength(key) {
  const t = currentDict();
  if (key === '') return { score: 0, label: '', hint: '' };

  let lower = false;
  let upper = false;
  let digit = false;
  let other = false;
  for (let i = 0; i < key.length; i++) {
    const c = key.charCodeAt(i);
    if (c >= 0x61 && c <= 0x7a) lower = true;
    else if (c >= 0x41 && c <= 0x5a) upper = true;
    else if (c >= 0x30 && c <= 0x39) digit = true;
    else other = true;
  }
  const classes = lower + upper + digit + other;
  const length = key.length;

  let points = (length >= 8) + (length >= 12) + (length >= 16) + (classes >= 3) + (classes >= 2 && length >= 10);
  if (length < 10) points = Math.min(points, 1);

  const repeated = length >= 2 && key.split('').every((unit) => unit === key[0]);
  const folded = key.replace(/[A-Z]/g, (c) => c.toLowerCase());
  if (repeated || weakStarts.some((start) => folded.startsWith(start))) points = 1;

  const score = Math.min(4, Math.max(1, points));
  const hints = { 2: t.hintMore, 3: t.hintGood, 4: t.hintStrong };
  const hint = score === 1 ? (length < minKeyLength ? t.hintMin(minKeyLength) : t.hintMix) : hints[score];
  return { score, label: t.strengthLabels[score], hint };
}
