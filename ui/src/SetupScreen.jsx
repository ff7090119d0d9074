import { useState } from 'react';
import { vaultApi } from './api.js';
import { Logo, SettingsCornerButton, SupportLink } from './common.jsx';
import { errorText } from './errors.js';
import { usePrefs } from './prefs.js';
import { estimateKeyStrength, minKeyLength } from './strength.js';

export function StrengthMeter({ strength }) {
  return (
    <div className="meter" aria-live="polite">
      <div className="meter-bars" data-score={strength.score}>
        <i />
        <i />
        <i />
        <i />
      </div>
      <div className="meter-row">
        <span className="meter-label">{strength.label}</span>
        <span className="meter-hint">{strength.hint}</span>
      </div>
    </div>
  );
}

export default function SetupScreen({ onDone }) {
  const { t } = usePrefs();
  const [key, setKey] = useState('');
  const [confirm, setConfirm] = useState('');
  const [ack, setAck] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const submit = async (e) => {
    e.preventDefault();
    if (busy) return;
    // The first failed check is the one shown; the core still judges the key itself.
    const problem =
      key.length < minKeyLength ? t.errMin(minKeyLength) : key !== confirm ? t.errMismatch : !ack ? t.errAck : '';
    if (problem) {
      setError(problem);
      return;
    }
    setError('');
    setBusy(true);
    try {
      await vaultApi.create(key);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
      return;
    }
    setKey('');
    setConfirm('');
    onDone();
  };

  return (
    <main className="screen auth">
      <SettingsCornerButton />
      <form className="panel fade-in" noValidate onSubmit={submit}>
        <Logo />
        <h1>{t.setupTitle}</h1>
        <p className="lead">{t.setupLead}</p>
        <label className="field">
          <span>{t.createKey}</span>
          <input
            type="password"
            autoFocus
            autoComplete="new-password"
            value={key}
            disabled={busy}
            onChange={(e) => setKey(e.target.value)}
          />
        </label>
        {key !== '' && <StrengthMeter strength={estimateKeyStrength(key)} />}
        <label className="field">
          <span>{t.confirmKey}</span>
          <input
            type="password"
            autoComplete="new-password"
            value={confirm}
            disabled={busy}
            onChange={(e) => setConfirm(e.target.value)}
          />
        </label>
        <label className="check">
          <input type="checkbox" checked={ack} disabled={busy} onChange={(e) => setAck(e.target.checked)} />
          <span className="box" aria-hidden="true" />
          <span>{t.ack}</span>
        </label>
        <p className={error ? 'error show' : 'error'} role="alert">
          {error}
        </p>
        <button type="submit" className="btn light" disabled={busy || key === '' || confirm === ''}>
          {busy ? t.creating : t.create}
        </button>
        <SupportLink className="link center-link" />
      </form>
    </main>
  );
}
