import { useEffect, useRef, useState } from 'react';
import { CheckIcon, CloseIcon, GearIcon, GlobeIcon, KeyboardIcon, MonitorIcon, MoonIcon, SunIcon } from './icons.jsx';
import { ShortcutTable, isMac, isSettingsCombo, keySymbol, visibleSections } from './keys.js';
import { languageTable, usePrefs } from './prefs.js';

export const themeOptions = [
  { id: 'light', Icon: SunIcon, label: 'themeLight' },
  { id: 'dark', Icon: MoonIcon, label: 'themeDark' },
  { id: 'system', Icon: MonitorIcon, label: 'themeSystem' },
];

const arrows = ['↑', '↓', '←', '→'];

// Tab and Shift+Tab go round the dialog's own controls: nothing behind the veil
// takes the focus while a dialog is open.
export function keepTabInside(e) {
  if (e.key !== 'Tab') return;
  const controls = [...e.currentTarget.querySelectorAll('button, input')].filter((el) => !el.disabled);
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (document.activeElement === (e.shiftKey ? first : last)) {
    e.preventDefault();
    // Moved by a key, so its ring shows, whatever had the focus before.
    (e.shiftKey ? last : first).focus({ focusVisible: true });
  }
}

export function ComboKeys({ combo }) {
  const joined = !isMac && !combo.every((key) => arrows.includes(key));
  return (
    <span className="combo">
      {combo.map((key, i) => (
        <span className="combo-part" key={i}>
          {i > 0 && joined && <i>+</i>}
          <kbd>{keySymbol(key)}</kbd>
        </span>
      ))}
    </span>
  );
}

function GeneralPanel() {
  const { t, lang, theme, setLang, setTheme } = usePrefs();
  const current = useRef(null);
  useEffect(() => {
    current.current?.focus();
  }, []);
  return (
    <div className="settings-body" role="tabpanel">
      <section>
        <h4>{t.theme}</h4>
        <div className="theme-picker" role="radiogroup" aria-label={t.theme}>
          {themeOptions.map(({ id, Icon, label }) => (
            <button
              type="button"
              key={id}
              ref={id === theme ? current : undefined}
              className={id === theme ? 'theme-opt on' : 'theme-opt'}
              role="radio"
              aria-checked={id === theme}
              onClick={() => setTheme(id)}
            >
              <span className={`theme-swatch ${id}`}>
                <Icon size={22} />
              </span>
              <span>{t[label]}</span>
            </button>
          ))}
        </div>
      </section>
      <section>
        <h4>
          <GlobeIcon size={14} /> {t.language}
        </h4>
        <div className="lang-list" role="radiogroup" aria-label={t.language}>
          {languageTable.map((row) => (
            <button
              type="button"
              key={row.code}
              className={row.code === lang ? 'lang-opt on' : 'lang-opt'}
              role="radio"
              aria-checked={row.code === lang}
              lang={row.locale}
              onClick={() => setLang(row.code)}
            >
              <span>{row.name}</span>
              {row.code === lang && <CheckIcon size={16} />}
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}

function ShortcutsPanel({ vault }) {
  const { t } = usePrefs();
  return (
    <div className="settings-body shortcuts" role="tabpanel">
      {visibleSections(ShortcutTable, vault).map((section) => (
        <section key={section.title}>
          <h4>{t[section.title]}</h4>
          <dl>
            {section.items.map((row) => (
              <div className="sc-row" key={row.label}>
                <dt>{t[row.label]}</dt>
                <dd>
                  {row.keys.map((combo, i) => (
                    <span className="combo-part" key={i}>
                      {i > 0 && <i className="or">/</i>}
                      <ComboKeys combo={combo} />
                    </span>
                  ))}
                </dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </div>
  );
}

export default function SettingsDialog({ initialTab = 'general', vault = false, onClose }) {
  const { t } = usePrefs();
  const [tab, setTab] = useState(initialTab);

  // Capture phase: the dialog sees every key before the page's other handlers.
  useEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        onClose();
      } else if (e.key === 'F1') {
        e.preventDefault();
        setTab('shortcuts');
      } else if (isSettingsCombo(e)) {
        e.preventDefault();
        setTab('general');
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  const tabs = [
    { id: 'general', Icon: GearIcon, label: t.general },
    { id: 'shortcuts', Icon: KeyboardIcon, label: t.shortcuts },
  ];

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        className="modal wide settings"
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        onKeyDown={keepTabInside}
      >
        <div className="settings-head">
          <h3 id="settings-title">{t.settings}</h3>
          <button type="button" className="icon-btn" aria-label={t.close} title={`${t.close} (Esc)`} onClick={onClose}>
            <CloseIcon size={16} />
          </button>
        </div>
        <div className="tabs" role="tablist">
          {tabs.map(({ id, Icon, label }) => (
            <button
              type="button"
              key={id}
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? 'on' : undefined}
              onClick={() => setTab(id)}
            >
              <Icon size={15} /> {label}
            </button>
          ))}
        </div>
        {tab === 'general' ? <GeneralPanel /> : <ShortcutsPanel vault={vault} />}
      </div>
    </div>
  );
}
