// The hiding run's dialog: the accepted files to confirm, the run through them, then its failures.
import { useMemo, useState } from 'react';

export function useHidingRun() {
  const [hideState, setHideState] = useState(null);
  const hiding = useMemo(
    () => ({
      confirm: (items, target) => setHideState({ items, target: target ?? null, phase: 'confirm', index: 0, failures: [] }),
      begin: () => setHideState((s) => ({ ...s, phase: 'working', index: 0 })),
      at: (index) => setHideState((s) => s && { ...s, index }),
      finish: (count, failures) => setHideState((s) => s && { ...s, phase: 'done', index: count, failures }),
      close: () => setHideState(null),
    }),
    [],
  );
  return { hideState, hiding };
}
