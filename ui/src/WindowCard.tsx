import { createContext, useContext, useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';
import { backend } from './backend';
import { font_sans } from './fonts';
import { useTheme } from './theme';
import { AppHeader } from './AppHeader';

export const card = {
  width: 344,
  recordingWidth: 300,
  radius: 22,
  pad: 8,
  maxHeight: 640,
} as const;

/**
 * Keeps the window exactly as large as the card plus its margin. One measuring period per card
 * width: it starts with "nothing sent", so a width change always sends even at the same height.
 */
function useWindowSizing(ref: React.RefObject<HTMLDivElement | null>, width: number) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let lastSent = 0;
    const measure = () => {
      const h = Math.min(Math.ceil(el.getBoundingClientRect().height), card.maxHeight);
      if (h === lastSent) return;
      lastSent = h;
      backend.resizeWindow(width + 2 * card.pad, h + 2 * card.pad).catch(() => {});
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref, width]);
}

// The card's body, the element that scrolls when the card reaches its maximum height: a long list
// inside it draws only the part of itself that the body shows.
const CardBodyContext = createContext<RefObject<HTMLDivElement | null>>({ current: null });
export const useCardBody = () => useContext(CardBodyContext);

export interface WindowCardProps {
  children?: ReactNode;
  version: string;
  name?: string;
  email?: string;
  signedIn?: boolean;
  recording?: boolean;
  onPermissions: () => void;
  onSettings: () => void;
  onSignOut: () => void;
}

export function WindowCard({
  children,
  version,
  name,
  email,
  signedIn = true,
  recording = false,
  onPermissions,
  onSettings,
  onSignOut,
}: WindowCardProps) {
  const t = useTheme();
  const ref = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const width = recording ? card.recordingWidth : card.width;
  useWindowSizing(ref, width);

  return (
    <div
      style={{
        width: '100vw',
        height: '100vh',
        boxSizing: 'border-box',
        background: 'transparent',
        padding: card.pad,
        // A row, not a column: the card's height must follow its content, never the window.
        display: 'flex',
        flexDirection: 'row',
        justifyContent: 'center',
        alignItems: 'flex-start',
        fontFamily: font_sans,
        color: t.ink,
        overflow: 'hidden',
      }}
    >
      <div
        ref={ref}
        data-testid="window-card"
        style={{
          width,
          flexShrink: 0,
          maxHeight: card.maxHeight,
          boxSizing: 'border-box',
          borderRadius: card.radius,
          background: t.surface,
          border: `1px solid ${recording ? t.rec.redBorder : t.border}`,
          boxShadow: recording ? `0 0 0 4px ${t.isDark ? 'rgba(255,70,50,0.10)' : 'rgba(235,23,0,0.06)'}` : 'none',
          display: 'flex',
          flexDirection: 'column',
          overflow: 'hidden',
        }}
      >
        <AppHeader
          name={name}
          email={email}
          version={version}
          signedIn={signedIn}
          recording={recording}
          onPermissions={onPermissions}
          onSettings={onSettings}
          onSignOut={onSignOut}
        />
        <div
          ref={body}
          data-testid="card-body"
          style={{ minHeight: 0, flexShrink: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column' }}
        >
          <CardBodyContext.Provider value={body}>{children}</CardBodyContext.Provider>
        </div>
      </div>
    </div>
  );
}
