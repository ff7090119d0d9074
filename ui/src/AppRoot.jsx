import { useEffect, useRef, useState } from 'react';
import { vaultApi } from './api.js';
import SetupScreen from './SetupScreen.jsx';
import UnlockScreen from './UnlockScreen.jsx';
import VaultBrowser from './VaultBrowser.jsx';

export default function AppRoot() {
  const [status, setStatus] = useState(null);
  const asked = useRef(false);

  // Asked once per page load; the screens report every change after that.
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    vaultApi.status().then(setStatus, () => setStatus('none'));
  }, []);

  if (status === null) return <main className="screen auth" />;
  if (status === 'none') return <SetupScreen onDone={() => setStatus('unlocked')} />;
  if (status === 'locked') return <UnlockScreen onDone={() => setStatus('unlocked')} />;
  return <VaultBrowser onLock={() => setStatus('locked')} />;
}
