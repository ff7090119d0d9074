import { useState } from 'react';
import { vaultApi } from './api.js';
import { Logo } from './common.jsx';
import { errorText } from './errors.js';
import { LockIcon } from './icons.jsx';
import { usePrefs } from './prefs.js';

// The open vault. For now it offers only the way out: locking.
export default function VaultBrowser({ onLock }) {
  const { t } = usePrefs();
  const [error, setError] = useState('');

  const lock = () => {
    vaultApi.lock().then(onLock, (failure) => setError(errorText(failure)));
  };

  return (
    <main className="screen browser">
      <header className="browser-head">
        <Logo />
        <button type="button" className="btn ghost small" onClick={lock}>
          <LockIcon size={16} /> {t.lock}
        </button>
      </header>
      <p className={error ? 'error show' : 'error'} role="alert">
        {error}
      </p>
    </main>
  );
}
