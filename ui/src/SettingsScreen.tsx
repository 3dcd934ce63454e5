import { useState, type ReactNode } from 'react';
import { font_mono, font_sans } from './fonts';
import { icons } from './icons';
import { THEME_KEYS, themes, useTheme, useThemeContext, type ThemeKey } from './theme';

export function SettingsScreen({ onBack }: { onBack: () => void }) {
  const t = useTheme();
  const [hover, setHover] = useState(false);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', padding: '6px 16px 18px' }}>
      <button
        type="button"
        onClick={onBack}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        style={{
          all: 'unset',
          boxSizing: 'border-box',
          alignSelf: 'flex-start',
          display: 'inline-flex',
          alignItems: 'center',
          gap: 6,
          padding: '6px 10px 6px 6px',
          borderRadius: 999,
          cursor: 'pointer',
          fontFamily: font_sans,
          fontSize: 13,
          fontWeight: 500,
          letterSpacing: '-0.01em',
          color: hover ? t.ink : t.muted,
          background: hover ? t.sub : 'transparent',
          transition: 'all .12s ease',
        }}
      >
        <icons.back size={16} />
        <span> Back</span>
      </button>
      <h2 style={{ margin: '14px 0 0', fontSize: 21, fontWeight: 500, letterSpacing: '-0.025em', color: t.ink }}>Settings</h2>
      <div style={{ marginTop: 22, display: 'flex', flexDirection: 'column', gap: 22 }}>
        <SettingsSection label="Appearance">
          <ThemePicker />
        </SettingsSection>
      </div>
    </div>
  );
}

export function SettingsSection({ label, children }: { label: string; children?: ReactNode }) {
  const t = useTheme();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ fontFamily: font_mono, fontSize: 11, color: t.faint, letterSpacing: '0.06em', textTransform: 'uppercase' }}>
        {label}
      </div>
      {children}
    </div>
  );
}

export function ThemePicker() {
  const { theme: t, themeKey, setThemeKey } = useThemeContext();
  return (
    <div
      role="radiogroup"
      aria-label="Color theme"
      style={{
        display: 'flex',
        gap: 4,
        padding: 4,
        borderRadius: 12,
        background: t.sub,
        border: `1px solid ${t.line}`,
      }}
    >
      {THEME_KEYS.map((k) => (
        <ThemeOption key={k} themeKey={k} active={k === themeKey} onSelect={() => setThemeKey(k)} />
      ))}
    </div>
  );
}

export function ThemeOption({ themeKey, active, onSelect }: { themeKey: ThemeKey; active: boolean; onSelect: () => void }) {
  const { theme: t } = useThemeContext();
  const [hover, setHover] = useState(false);
  const label = themes[themeKey].name;
  return (
    <button
      type="button"
      role="radio"
      aria-checked={active}
      aria-label={label}
      title={label}
      onClick={onSelect}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        all: 'unset',
        boxSizing: 'border-box',
        flex: 1,
        padding: '7px 4px',
        borderRadius: 9,
        cursor: 'pointer',
        textAlign: 'center',
        fontFamily: font_sans,
        fontSize: 12,
        fontWeight: 500,
        letterSpacing: '-0.01em',
        background: active ? t.blue : hover ? t.line : 'transparent',
        color: active ? '#fff' : t.muted,
        transition: 'all .12s ease',
      }}
    >
      {label}
    </button>
  );
}
