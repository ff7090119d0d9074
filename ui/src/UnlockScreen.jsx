import { useState } from 'react';
import { vaultApi } from './api.js';
import { Logo, SettingsCornerButton, SupportLink } from './common.jsx';
import { errorText } from './errors.js';
import { LockIcon } from './icons.jsx';
import { usePrefs } from './prefs.js';

export default function UnlockScreen({ onDone }) {
  const { t } = usePrefs();
  const [key, setKey] = useState('');
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [failures, setFailures] = useState(0);

  const submit = async (e) => {
    e.preventDefault();
    if (key === '' || busy) return;
    setBusy(true);
    setError('');
    try {
      await vaultApi.unlock(key);
    } catch (failure) {
      setError(errorText(failure));
      setFailures((n) => n + 1);
      setBusy(false);
      return;
    }
    setKey('');
    onDone();
  };

  return (
    <main className="screen auth">
      <SettingsCornerButton />
      <form className="panel center fade-in" onSubmit={submit}>
        <div className="lock-badge">
          <LockIcon size={26} />
        </div>
        <Logo />
        <p className="lead">{t.lockedLead}</p>
        {/* Keyed by the failure count: a new element replays the shake and takes the focus. */}
        <label className="field" key={failures} data-shake={failures > 0 ? '' : undefined}>
          <span className="sr-only">{t.accessKey}</span>
          <input
            type={shown ? 'text' : 'password'}
            placeholder={t.accessKey}
            autoFocus
            autoComplete="current-password"
            value={key}
            disabled={busy}
            onChange={(e) => setKey(e.target.value)}
          />
        </label>
        <p className={error ? 'error show' : 'error'} role="alert">
          {error}
        </p>
        <button type="submit" className="btn light" disabled={busy || key === ''}>
          {busy ? t.unlocking : t.unlock}
        </button>
        <button type="button" className="link" onClick={() => setShown((s) => !s)}>
          {shown ? t.hideKey : t.showKey}
        </button>
        <SupportLink className="link center-link faint" />
      </form>
    </main>
  );
}
