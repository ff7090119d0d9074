// A ref that holds what the last rendering saw, for listeners that outlive the rendering.
import { useRef } from 'react';

export function useLatest(value) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
