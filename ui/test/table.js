// One row of the shortcut table as the user reads it: keycaps, with "+" and "/" between them.
export function rowText(label) {
  const row = [...document.querySelectorAll('.sc-row')].find((r) => r.querySelector('dt').textContent === label);
  return [...row.querySelector('dd').querySelectorAll('kbd, i')].map((e) => e.textContent).join(' ');
}
