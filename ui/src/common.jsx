import { useEffect, useState } from 'react';
import { openSupport } from './api.js';
import { GearIcon, LogoMark } from './icons.jsx';
import { comboLabel, isSettingsCombo } from './keys.js';
import { usePrefs } from './prefs.js';
import SettingsDialog from './SettingsDialog.jsx';

export const Logo = () => (
  <div className="logo">
    <LogoMark />
    <span>Burrowlock</span>
  </div>
);

export function SupportLink({ className = '' }) {
  const { t } = usePrefs();
  return (
    <button type="button" className={className} onClick={openSupport}>
      {t.support}
    </button>
  );
}

export function SettingsCornerButton() {
  const { t } = usePrefs();
  const [tab, setTab] = useState(null);

  // The dialog handles its own keys while it is open.
  useEffect(() => {
    if (tab !== null) return undefined;
    const onKey = (e) => {
      if (e.key === 'F1') {
        e.preventDefault();
        setTab('shortcuts');
      } else if (isSettingsCombo(e)) {
        e.preventDefault();
        setTab('general');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [tab]);

  return (
    <>
      <button
        type="button"
        className="corner-btn"
        aria-label={t.settings}
        title={`${t.settings} (${comboLabel('Ctrl+,')})`}
        onClick={() => setTab('general')}
      >
        <GearIcon size={18} />
      </button>
      {tab !== null && <SettingsDialog initialTab={tab} vault={false} onClose={() => setTab(null)} />}
    </>
  );
}
