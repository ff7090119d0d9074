import { useEffect, useRef, useState } from 'react';
import { vaultApi } from './api.js';
import { usePrefs } from './prefs.js';
import SetupScreen from './SetupScreen.jsx';
import UnlockScreen from './UnlockScreen.jsx';
import VaultBrowser from './VaultBrowser.jsx';

// The shell loads the page again under this mark after its process ended
// unasked; the mark is taken off at once, so that it is told only once.
function takeReloadMark() {
  if (window.location.hash !== '#reloaded') return false;
  window.history.replaceState(null, '', window.location.pathname + window.location.search);
  return true;
}

export default function AppRoot() {
  const { t } = usePrefs();
  const [status, setStatus] = useState(null);
  const [reloaded, setReloaded] = useState(false);
  const asked = useRef(false);

  // Asked once per page load; the screens report every change after that.
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    if (takeReloadMark()) setReloaded(true);
    vaultApi.status().then(setStatus, () => setStatus('none'));
  }, []);

  // The notice stays until the user next presses a key or a button, so that it is not missed.
  useEffect(() => {
    if (!reloaded) return undefined;
    const seen = () => setReloaded(false);
    window.addEventListener('pointerdown', seen, true);
    window.addEventListener('keydown', seen, true);
    return () => {
      window.removeEventListener('pointerdown', seen, true);
      window.removeEventListener('keydown', seen, true);
    };
  }, [reloaded]);

  let screen;
  if (status === null) screen = <main className="screen auth" />;
  else if (status === 'none') screen = <SetupScreen onDone={() => setStatus('unlocked')} />;
  else if (status === 'locked') screen = <UnlockScreen onDone={() => setStatus('unlocked')} />;
  else screen = <VaultBrowser onLock={() => setStatus('locked')} />;
  return (
    <>
      {screen}
      {reloaded && (
        <div className="toast show page-notice" role="status">
          {t.pageReloaded}
        </div>
      )}
    </>
  );
}
