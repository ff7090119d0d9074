// The page's only door to the shell. The shell injects window.__BURROWLOCK__ before
// any page script runs; tests put their own object there.
function shell() {
  return window.__BURROWLOCK__;
}

// Resolves with the command's result; rejects with its error text. A missing bridge
// rejects too (with a non-text value), so callers see one failure path.
export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(shell().invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Resolves with the function that stops listening.
export function listen(event, handler) {
  try {
    return Promise.resolve(shell().listen(event, handler));
  } catch (e) {
    return Promise.reject(e);
  }
}
