import { useEffect, useRef, useState, type ComponentType } from 'react';
import { backend, permissions_ready, type PermissionKind, type PermissionStatus } from './backend';
import { font_mono, font_sans } from './fonts';
import { icons } from './icons';
import { PrimaryButton } from './recorder';
import { useTheme } from './theme';

export const PERMISSION_POLL_MS = 1500;

interface PermissionRowSpec {
  key: keyof PermissionStatus;
  kind: PermissionKind;
  icon: ComponentType<{ size?: number }>;
  title: string;
}

export const permission_rows: readonly PermissionRowSpec[] = [
  { key: 'screen_recording', kind: 'screen', icon: icons.screen, title: 'Screen Recording' },
  { key: 'accessibility', kind: 'accessibility', icon: icons.pointer, title: 'Accessibility' },
  { key: 'microphone', kind: 'microphone', icon: icons.mic, title: 'Microphone' },
];

export function PermissionsScreen({ onReady }: { onReady: () => void }) {
  const t = useTheme();
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  const [error, setError] = useState('');
  const [screenRequested, setScreenRequested] = useState(false);
  // Late answers must not touch a screen that has gone.
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const read = () => {
      backend.permissionStatus().then(
        (s) => {
          if (alive.current) setStatus(s);
        },
        (e) => {
          if (alive.current) setError(`Couldn't read permissions: ${String(e)}`);
        },
      );
    };
    read();
    const timer = setInterval(read, PERMISSION_POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, []);

  const act = (call: (k: PermissionKind) => Promise<unknown>) => (kind: PermissionKind) => () => {
    if (kind === 'screen') setScreenRequested(true);
    call(kind).catch((e) => {
      if (alive.current) setError(String(e));
    });
  };
  const allow = act(backend.requestPermission);
  const settings = act(backend.openPermissionSettings);
  const ready = permissions_ready(status);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', padding: '0 16px 16px' }}>
      <h2 style={{ margin: 0, fontSize: 17, fontWeight: 500, letterSpacing: '-0.02em', color: t.ink }}>
        Let's set up permissions
      </h2>
      <p style={{ margin: '7px 0 0', fontSize: 13, color: t.muted, lineHeight: 1.5 }}>
        Zelvane needs macOS to allow it to capture your screen and input while you record a task. You only do this once.
      </p>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 9, marginTop: 16 }}>
        {permission_rows.map((row) => (
          <PermissionRow
            key={row.key}
            row={row}
            granted={status?.[row.key] === true}
            onAllow={allow(row.kind)}
            onSettings={settings(row.kind)}
          />
        ))}
      </div>
      {screenRequested && status && status.screen_recording !== true && (
        <p style={{ margin: '11px 0 0', fontSize: 12, color: t.muted, lineHeight: 1.45 }}>
          Enabled Screen Recording? Quit and reopen Zelvane to apply it.
        </p>
      )}
      {error !== '' && (
        <p data-testid="permissions-error" style={{ margin: '11px 0 0', color: t.rec.redText, fontSize: 12 }}>
          {error}
        </p>
      )}
      <div style={{ marginTop: 18 }}>
        <PrimaryButton label="Continue" disabled={!ready} onClick={onReady} />
      </div>
      <p style={{ margin: '9px 0 0', textAlign: 'center', fontSize: 11.5, color: t.faint, lineHeight: 1.45 }}>
        {ready ? 'All set — you can start recording.' : 'Screen Recording and Accessibility are required to record.'}
      </p>
    </div>
  );
}

interface PermissionRowProps {
  row: PermissionRowSpec;
  granted: boolean;
  onAllow: () => void;
  onSettings: () => void;
}

export function PermissionRow({ row, granted, onAllow, onSettings }: PermissionRowProps) {
  const t = useTheme();
  const [allowHover, setAllowHover] = useState(false);
  const Icon = row.icon;
  const grantedBorder = t.isDark ? 'rgba(63,207,110,0.4)' : `${t.rec.green}55`;
  const textButton = {
    all: 'unset',
    boxSizing: 'border-box',
    cursor: 'pointer',
    borderRadius: 999,
    fontFamily: font_sans,
    fontSize: 12,
    letterSpacing: '-0.01em',
  } as const;

  return (
    <div
      data-testid={`permission-${row.kind}`}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 11,
        padding: '11px 13px',
        borderRadius: 12,
        background: t.sub,
        border: `1px solid ${granted ? grantedBorder : t.line}`,
      }}
    >
      <div
        style={{
          width: 32,
          height: 32,
          flexShrink: 0,
          borderRadius: 9,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          background: granted ? t.rec.greenSoft : t.blueSoft,
          color: granted ? t.rec.green : t.accentText,
        }}
      >
        <Icon size={15} />
      </div>
      <div style={{ flex: 1, minWidth: 0, fontSize: 13.5, fontWeight: 500, color: t.ink, letterSpacing: '-0.01em' }}>
        {row.title}
      </div>
      <div style={{ flexShrink: 0, display: 'flex', alignItems: 'center' }}>
        {granted ? (
          <span
            style={{
              display: 'inline-flex',
              alignItems: 'center',
              gap: 5,
              color: t.rec.green,
              fontFamily: font_mono,
              fontSize: 10,
              letterSpacing: '0.04em',
            }}
          >
            <icons.check size={13} /> GRANTED
          </span>
        ) : (
          <div style={{ display: 'flex', gap: 4 }}>
            <button
              type="button"
              title="Open System Settings"
              onClick={onSettings}
              style={{ ...textButton, padding: '6px 8px', color: t.faint }}
            >
              Settings
            </button>
            <button
              type="button"
              onClick={onAllow}
              onMouseEnter={() => setAllowHover(true)}
              onMouseLeave={() => setAllowHover(false)}
              style={{
                ...textButton,
                padding: '6px 12px',
                border: `1px solid ${allowHover ? t.blue : t.line}`,
                background: allowHover ? t.blueSoft : 'transparent',
                color: t.accentText,
                fontWeight: 500,
              }}
            >
              Allow
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
