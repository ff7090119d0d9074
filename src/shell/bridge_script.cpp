// The page's side of the command bridge, injected by the shell before the page's own scripts.
#include "shell/bridge_script.h"

namespace bw::shell {

// The page's side of the bridge (see bridge.md). It keeps its own reference to
// the message handler, so the page cannot reroute calls by replacing
// window.webkit.
const char kBridgeScript[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.burrowlock;
  const handlers = new Map();
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage([String(cmd), text]).then((answer) =>
      answer.charAt(0) === 'o' ? JSON.parse(answer.slice(1)) : Promise.reject(answer.slice(1)));
  };
  const listen = async (event, fn) => {
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
      await invoke('plugin:event|listen', { event });
    }
    set.add(fn);
    return () => {
      const current = handlers.get(event);
      if (!current || !current.delete(fn) || current.size > 0) return;
      handlers.delete(event);
      invoke('plugin:event|unlisten', { event }).catch(() => {});
    };
  };
  const emit = (event, payload) => {
    const set = handlers.get(event);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__BURROWLOCK__', {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace bw::shell
