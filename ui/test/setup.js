// jsdom has no media queries: a stand-in for the one the page uses. Each page load (a
// fresh import of the frame) gets a query of its own; setSystemDark flips the newest,
// as the operating system's appearance would.
let latest = null;

function makeQuery(media) {
  const listeners = new Set();
  return {
    media,
    matches: false,
    addEventListener: (type, fn) => type === 'change' && listeners.add(fn),
    removeEventListener: (type, fn) => listeners.delete(fn),
    flip(dark) {
      this.matches = dark;
      for (const fn of listeners) fn({ matches: dark });
    },
  };
}

if (typeof window !== 'undefined') {
  window.matchMedia = (media) => (latest = makeQuery(media));
}

globalThis.setSystemDark = (dark) => latest?.flip(dark);
