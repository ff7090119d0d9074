// The page's side of the command bridge, injected by the shell before the page's own scripts.
#include "shell/bridge_script.h"

namespace bw::shell {

// The page's side of the bridge (see bridge.md). It keeps its own reference to
// the message handler, so the page cannot reroute calls by replacing
// window.webkit.
const char kBridgeScript[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.burrowlock;
  const handlers = new Map();
  // The calls that carry the vault key send their arguments as an array of the
  // bytes of their JSON text, which the shell overwrites once it has read it: a
  // text stays in the script heap it arrives in until that heap is collected,
  // and nothing can overwrite it there.
  const keyed = new Set(['create_vault', 'unlock']);
  const encoder = new TextEncoder();
  const invoke = (cmd, args) => {
    const name = String(cmd);
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    let answered;
    if (keyed.has(name)) {
      const bytes = encoder.encode(text);
      const values = Array.from(bytes);
      bytes.fill(0);
      answered = handler.postMessage([name, values]);  // copied as it is sent
      values.fill(0);
    } else {
      answered = handler.postMessage([name, text]);
    }
    return answered.then((answer) =>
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
