import { useEffect, useRef, useState, type ReactNode } from 'react';
import { dragRegion, font_mono } from './fonts';
import { icons, ProductTile } from './icons';
import { useTheme } from './theme';

export interface AppHeaderProps {
  name?: string;
  email?: string;
  version: string;
  signedIn: boolean;
  recording: boolean;
  onPermissions: () => void;
  onSettings: () => void;
  onSignOut: () => void;
}

export function AppHeader({ name, email, version, signedIn, recording, onPermissions, onSettings, onSignOut }: AppHeaderProps) {
  const t = useTheme();
  return (
    <div
      {...dragRegion}
      data-testid="app-header"
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        padding: '13px 13px 11px',
        position: 'relative',
        zIndex: 20,
        flexShrink: 0,
      }}
    >
      <div {...dragRegion} style={{ display: 'inline-flex', alignItems: 'center', gap: 8 }}>
        <ProductTile size={24} />
        {recording ? (
          <span style={{ display: 'inline-flex', alignItems: 'center', gap: 8 }}>
            <PulseDot size={8} />
            <span
              style={{
                fontFamily: font_mono,
                fontSize: 11,
                color: t.rec.redText,
                letterSpacing: '0.08em',
                textTransform: 'uppercase',
              }}
            >
              Recording
            </span>
          </span>
        ) : (
          <>
            <span style={{ fontSize: 14, fontWeight: 500, letterSpacing: '-0.03em', color: t.accentText }}>Zelvane</span>
            <span
              data-testid="version-label"
              style={{ fontFamily: font_mono, fontSize: 9.5, color: t.faint, letterSpacing: '0.02em', marginTop: 2 }}
            >
              {version}
            </span>
          </>
        )}
      </div>
      <div style={{ display: 'inline-flex', alignItems: 'center', gap: 2 }}>
        {signedIn && !recording && (
          <AccountMenu name={name} email={email} onPermissions={onPermissions} onSettings={onSettings} onSignOut={onSignOut} />
        )}
      </div>
    </div>
  );
}

export function PulseDot({ size = 9 }: { size?: number }) {
  const t = useTheme();
  const circle = { position: 'absolute', inset: 0, borderRadius: '50%', background: t.rec.red } as const;
  return (
    <span style={{ position: 'relative', display: 'inline-block', width: size, height: size, flexShrink: 0 }}>
      <span style={{ ...circle, animation: 'recPing 1.6s cubic-bezier(0,0,.2,1) infinite' }} />
      <span style={circle} />
    </span>
  );
}

export function avatar_letter(name?: string, email?: string): string {
  const source = name ? name : email ? email : 'U';
  const c = Array.from(source.trim())[0];
  return c ? c.toUpperCase() : 'U';
}

interface AccountMenuProps {
  name?: string;
  email?: string;
  onPermissions: () => void;
  onSettings: () => void;
  onSignOut: () => void;
}

export function AccountMenu({ name, email, onPermissions, onSettings, onSignOut }: AccountMenuProps) {
  const t = useTheme();
  const [open, setOpen] = useState(false);
  const container = useRef<HTMLDivElement>(null);

  // The two document listeners exist only while the menu is open.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (container.current && !container.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const choose = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  const ellipsis = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' } as const;

  return (
    <div ref={container} style={{ position: 'relative' }}>
      <button
        type="button"
        title="Account"
        aria-label="Account menu"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        style={{
          all: 'unset',
          boxSizing: 'border-box',
          display: 'inline-flex',
          alignItems: 'center',
          gap: 5,
          padding: '3px 5px 3px 3px',
          borderRadius: 999,
          cursor: 'pointer',
          background: open ? t.sub : 'transparent',
          transition: 'background .12s ease',
        }}
      >
        <span
          data-testid="avatar"
          style={{
            width: 24,
            height: 24,
            borderRadius: '50%',
            background: '#6e10b1',
            color: '#fff',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontFamily: font_mono,
            fontSize: 11,
            fontWeight: 500,
          }}
        >
          {avatar_letter(name, email)}
        </span>
        <svg
          width={11}
          height={11}
          viewBox="0 0 24 24"
          fill="none"
          stroke={t.faint}
          strokeWidth={2.4}
          strokeLinecap="round"
          strokeLinejoin="round"
          aria-hidden="true"
          style={{ display: 'block', transform: open ? 'rotate(180deg)' : 'none', transition: 'transform .15s ease' }}
        >
          <path d="M6 9l6 6 6-6" />
        </svg>
      </button>
      {open && (
        <div
          role="menu"
          style={{
            position: 'absolute',
            top: 'calc(100% + 8px)',
            right: 0,
            width: 208,
            boxSizing: 'border-box',
            zIndex: 30,
            background: t.menuBg,
            borderRadius: 14,
            border: `1px solid ${t.line}`,
            boxShadow: t.shadow,
            overflow: 'hidden',
            padding: 6,
          }}
        >
          <div
            data-testid="identity"
            style={{ padding: '8px 10px 9px', borderBottom: `1px solid ${t.line}`, marginBottom: 5 }}
          >
            <div style={{ fontSize: 13, fontWeight: 500, color: t.ink, letterSpacing: '-0.01em', ...ellipsis }}>
              {name ?? 'Signed in'}
            </div>
            {email && (
              <div style={{ fontFamily: font_mono, fontSize: 10.5, color: t.faint, marginTop: 2, ...ellipsis }}>{email}</div>
            )}
          </div>
          <AccountMenuItem icon={<icons.screen size={15} />} label="Permissions" onClick={choose(onPermissions)} />
          <AccountMenuItem icon={<icons.gear size={15} />} label="Settings" onClick={choose(onSettings)} />
          <AccountMenuItem icon={<icons.signout size={15} />} label="Sign out" onClick={choose(onSignOut)} />
        </div>
      )}
    </div>
  );
}

export function AccountMenuItem({ icon, label, onClick }: { icon: ReactNode; label: string; onClick: () => void }) {
  const t = useTheme();
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        all: 'unset',
        boxSizing: 'border-box',
        width: '100%',
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '8px 10px',
        borderRadius: 9,
        cursor: 'pointer',
        color: t.ink,
        background: hover ? t.sub : 'transparent',
        transition: 'background .1s ease',
      }}
    >
      <span style={{ color: t.muted, display: 'flex' }}>{icon}</span>
      <span style={{ fontSize: 13.5, fontWeight: 500, letterSpacing: '-0.01em' }}>{label}</span>
    </button>
  );
}
