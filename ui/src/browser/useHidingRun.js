// The hiding run's dialog: the accepted files to confirm, the run through them, then its failures.
// Files refused before the run (`refused`) head the failures; with nothing to hide the
// dialog shows them at once.
import { useMemo, useState } from 'react';

export function useHidingRun() {
  const [hideState, setHideState] = useState(null);
  const hiding = useMemo(
    () => ({
      confirm: (items, target, refused = []) =>
        setHideState({
          items,
          refused,
          target: target ?? null,
          phase: items.length ? 'confirm' : 'done',
          index: 0,
          failures: items.length ? [] : refused,
        }),
      begin: () => setHideState((s) => ({ ...s, phase: 'working', index: 0 })),
      at: (index) => setHideState((s) => s && { ...s, index }),
      finish: (count, failures) =>
        setHideState((s) => s && { ...s, phase: 'done', index: count, failures: [...s.refused, ...failures] }),
      close: () => setHideState(null),
    }),
    [],
  );
  return { hideState, hiding };
}
