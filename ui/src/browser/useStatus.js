// The item being opened or restored, and the toast, which leaves by itself unless it is sticky.
import { useEffect, useState } from 'react';

export function useStatus() {
  const [busyId, setBusyId] = useState(null);
  const [toast, setToast] = useState(null);

  useEffect(() => {
    if (!toast || toast.sticky) return undefined;
    const timer = setTimeout(() => setToast(null), 2800);
    return () => clearTimeout(timer);
  }, [toast]);

  return { busyId, setBusyId, toast, setToast };
}
