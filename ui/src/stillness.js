// Whether the page scrolls now. A frame that scrolls has the scroll's own work to finish
// in time; whatever else changes what is painted (a picture decoded and drawn, a
// thumbnail put in place of an icon) waits until the view is still, and so never makes a
// scroll late. A scroll sends an event every frame it moves: the view counts as scrolling
// for `stillAfter.ms` ms after the last scroll event of any element of the document,
// three frames, so that one late frame of a scroll does not count as still and the
// pictures that wait for it are asked for a moment after it ends.
export const stillAfter = { ms: 50 };

let scrolled = -Infinity;
const waiting = new Set();
let timer = null;

// Milliseconds until the view counts as still (0 or less: it is still now).
export const stillIn = () => scrolled + stillAfter.ms - performance.now();

function wake() {
  timer = null;
  const wait = stillIn();
  if (wait > 0) {
    timer = setTimeout(wake, wait + 1);
    return;
  }
  const due = [...waiting];
  waiting.clear();
  due.forEach((fn) => fn());
}

// Runs `fn` now when the view is still, else once it is; a function waiting already is
// run once.
export function whenStill(fn) {
  if (stillIn() <= 0) {
    fn();
    return;
  }
  waiting.add(fn);
  if (timer === null) timer = setTimeout(wake, stillIn() + 1);
}

if (typeof document !== 'undefined') {
  document.addEventListener(
    'scroll',
    () => {
      scrolled = performance.now();
    },
    { capture: true, passive: true },
  );
}
