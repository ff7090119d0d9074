// Whether the page scrolls now. A frame that scrolls has the scroll's own work to finish
// in time; whatever else changes what is painted (a picture decoded and drawn, a
// thumbnail put in place of an icon) waits until the view is still, and so never makes a
// scroll late. A scroll sends an event in every frame it moves: the view counts as still
// once `stillAfter.frames` frames have gone by without one and `stillAfter.ms` ms have
// passed since the last (of any element of the document). The frames keep one late
// frame of a busy scroll from counting as its end; the time keeps a scroll whose frames
// come quickly from ending at once.
export const stillAfter = { ms: 50, frames: 2 };

let scrolled = -Infinity;
// Frames begun since the last scroll event, and whether one came since the last frame.
let quiet = Infinity;
let scrolledSinceFrame = false;
let counting = false;
const waiting = new Set();
let timer = null;

const framesLeft = () => (typeof requestAnimationFrame === 'function' ? stillAfter.frames - quiet : 0);
const timeLeft = () => scrolled + stillAfter.ms - performance.now();

// Milliseconds until the view counts as still (0 or less: it is still now; while frames
// are still to come, at least 1).
export const stillIn = () => (framesLeft() > 0 ? Math.max(1, timeLeft()) : timeLeft());

function wake() {
  timer = null;
  const wait = timeLeft();
  if (wait > 0) {
    timer = setTimeout(wake, wait + 1);
    return;
  }
  // The frame that completes the count wakes them.
  if (framesLeft() > 0) return;
  const due = [...waiting];
  waiting.clear();
  due.forEach((fn) => fn());
}

function frame() {
  if (scrolledSinceFrame) quiet = 0;
  else quiet += 1;
  scrolledSinceFrame = false;
  if (framesLeft() > 0) {
    requestAnimationFrame(frame);
    return;
  }
  counting = false;
  if (timer === null && waiting.size > 0) wake();
}

// Runs `fn` now when the view is still, else once it is; a function waiting already is
// run once.
export function whenStill(fn) {
  if (stillIn() <= 0) {
    fn();
    return;
  }
  waiting.add(fn);
  if (timer === null) timer = setTimeout(wake, Math.max(0, timeLeft()) + 1);
}

if (typeof document !== 'undefined') {
  document.addEventListener(
    'scroll',
    () => {
      scrolled = performance.now();
      scrolledSinceFrame = true;
      quiet = 0;
      if (!counting && typeof requestAnimationFrame === 'function') {
        counting = true;
        requestAnimationFrame(frame);
      }
    },
    { capture: true, passive: true },
  );
}
