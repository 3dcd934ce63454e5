import { useCallback, useEffect, useRef, useState } from 'react';
import { check, relaunch, type Update } from './bridge';
import { font_mono, font_sans } from './fonts';
import { icons } from './icons';
import { useTheme } from './theme';

export type UpdateStatus = 'idle' | 'available' | 'installing' | 'error';

export interface UpdaterState {
  version: string | undefined;
  status: UpdateStatus;
  install: () => void;
}

export function useUpdater(): UpdaterState {
  const [version, setVersion] = useState<string | undefined>(undefined);
  const [status, setStatus] = useState<UpdateStatus>('idle');
  const kept = useRef<Update | null>(null);

  useEffect(() => {
    let alive = true;
    check().then(
      (u) => {
        if (!alive || !u) return;
        kept.current = u;
        setVersion(u.version);
        setStatus('available');
      },
      (e) => console.debug('[updater] check failed', e),
    );
    return () => {
      alive = false;
    };
  }, []);

  const install = useCallback(() => {
    void (async () => {
      setStatus('installing');
      try {
        let u = kept.current;
        if (!u) {
          u = await check();
          if (!u) {
            setStatus('idle');
            return;
          }
        }
        kept.current = u;
        await u.downloadAndInstall();
        await relaunch();
      } catch (e) {
        console.debug('[updater] install failed', e);
        kept.current = null;
        setStatus('error');
      }
    })();
  }, []);

  return { version, status, install };
}

export function UpdateBanner({ update }: { update: UpdaterState }) {
  const t = useTheme();
  const [hover, setHover] = useState(false);
  if (update.status === 'idle' || update.version === undefined) return null;

  const installing = update.status === 'installing';
  const label =
    update.status === 'installing' ? 'Updating…' : update.status === 'error' ? 'Update failed — retry' : 'Install & relaunch';
  const background = installing ? (t.isDark ? '#2c2c52' : '#c9d0f7') : hover ? t.blueDark : t.blue;

  return (
    <div
      data-testid="update-banner"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        margin: '0 16px 14px',
        padding: '10px 12px',
        borderRadius: 12,
        background: t.blueSoft,
        border: `1px solid ${t.line}`,
        flexShrink: 0,
      }}
    >
      <span style={{ color: t.accentText, flexShrink: 0, display: 'flex' }}>
        <icons.refresh size={15} />
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, fontWeight: 500, color: t.ink, letterSpacing: '-0.01em' }}>Update available</div>
        <div style={{ marginTop: 2, fontFamily: font_mono, fontSize: 10.5, color: t.faint }}>v{update.version}</div>
      </div>
      <button
        type="button"
        disabled={installing}
        onClick={() => update.install()}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        style={{
          all: 'unset',
          boxSizing: 'border-box',
          flexShrink: 0,
          padding: '7px 13px',
          borderRadius: 999,
          color: '#fff',
          fontFamily: font_sans,
          fontSize: 12.5,
          fontWeight: 500,
          letterSpacing: '-0.01em',
          background,
          cursor: installing ? 'default' : 'pointer',
          transition: 'background .15s ease',
          whiteSpace: 'nowrap',
        }}
      >
        {label}
      </button>
    </div>
  );
}
