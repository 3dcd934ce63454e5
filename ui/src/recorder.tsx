import {
  forwardRef,
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import type { SessionSummary } from './backend';
import { font_mono, font_sans } from './fonts';
import { format_clock, format_duration, session_upload_status, type RowStatus } from './format';
import { useTheme } from './theme';
import { UpdateBanner, type UpdaterState } from './updater';
import { useCardBody } from './WindowCard';

export const SESSION_POLL_MS = 3000;
export const CLOCK_TICK_MS = 1000;

/** Whole seconds since the component was first shown: ticks of a 1000 ms timer, not wall time. */
// Whole seconds: 0 each time `running` turns true, one more at every tick while it stays true.
export function useSecondsCounter(running: boolean): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!running) return;
    setSeconds(0);
    const timer = setInterval(() => setSeconds((s) => s + 1), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [running]);
  return seconds;
}

const pill = {
  all: 'unset',
  boxSizing: 'border-box',
  width: '100%',
  padding: '11px 16px',
  borderRadius: 999,
  fontFamily: font_sans,
  fontWeight: 500,
  fontSize: 14,
  letterSpacing: '-0.01em',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 9,
} as const;

export function PrimaryButton({
  onClick,
  label = 'Record',
  disabled = false,
}: {
  onClick: () => void;
  label?: string;
  disabled?: boolean;
}) {
  const t = useTheme();
  const [hover, setHover] = useState(false);
  const background = disabled ? (t.isDark ? '#2c2c52' : '#c9d0f7') : hover ? t.blueDark : t.blue;
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        ...pill,
        border: 'none',
        background,
        cursor: disabled ? 'not-allowed' : 'pointer',
        color: '#fff',
        transition: 'background .15s ease',
      }}
    >
      <span style={{ width: 9, height: 9, borderRadius: '50%', background: '#fff', flexShrink: 0 }} />
      <span>{label}</span>
    </button>
  );
}

export function StopButton({ onClick, label = 'Stop' }: { onClick: () => void; label?: string }) {
  const t = useTheme();
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        ...pill,
        cursor: 'pointer',
        border: `1px solid ${t.rec.redBorder}`,
        background: t.rec.redSoft,
        color: t.rec.redText,
        opacity: hover ? 0.85 : 1,
        transition: 'all .15s ease',
      }}
    >
      <span style={{ width: 9, height: 9, borderRadius: 2.5, background: t.rec.red, flexShrink: 0 }} />
      <span>{label}</span>
    </button>
  );
}

export function FormField({ label, children }: { label: string; children?: ReactNode }) {
  const t = useTheme();
  return (
    <label style={{ display: 'flex', flexDirection: 'column', gap: 7 }}>
      <span
        style={{
          fontFamily: font_mono,
          fontSize: 10.5,
          color: t.muted,
          letterSpacing: '0.03em',
          textTransform: 'uppercase',
          whiteSpace: 'nowrap',
        }}
      >
        {label}
      </span>
      {children}
    </label>
  );
}

export function SectionHeader({ children, right }: { children?: ReactNode; right?: ReactNode }) {
  const t = useTheme();
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 10 }}>
      <span
        style={{
          fontFamily: font_mono,
          fontSize: 10.5,
          color: t.faint,
          letterSpacing: '0.05em',
          textTransform: 'uppercase',
          whiteSpace: 'nowrap',
        }}
      >
        {children}
      </span>
      {right}
    </div>
  );
}

export function RetryLink({ onClick }: { onClick: () => void }) {
  const t = useTheme();
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        all: 'unset',
        marginLeft: 4,
        fontFamily: font_mono,
        fontSize: 11,
        letterSpacing: '0.02em',
        textTransform: 'uppercase',
        color: hover ? t.blueDark : t.blue,
        cursor: 'pointer',
      }}
    >
      Retry
    </button>
  );
}

export function SessionListItem({
  title,
  time,
  status = 'local',
  progress,
  onRetry,
}: {
  title: string;
  time: string;
  status?: RowStatus;
  progress?: number;
  onRetry?: () => void;
}) {
  const t = useTheme();
  const look: Record<RowStatus, { dot: string; text: string; color: string }> = {
    submitted: { dot: t.rec.green, text: 'Submitted', color: t.muted },
    uploading: { dot: t.blue, text: 'Uploading', color: t.accentText },
    waiting: { dot: t.faint, text: 'Waiting for its account to sign in', color: t.muted },
    failed: { dot: t.rec.red, text: 'Upload failed', color: t.rec.redText },
    local: { dot: t.faint, text: 'Local', color: t.faint },
  };
  const s = look[status];
  return (
    <div
      data-testid="session-row"
      style={{
        padding: '13px 0',
        borderTop: `1px solid ${t.line}`,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between', gap: 12 }}>
        <span
          style={{
            fontSize: 14,
            fontWeight: 500,
            color: t.ink,
            letterSpacing: '-0.01em',
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            minWidth: 0,
          }}
        >
          {title}
        </span>
        <span style={{ fontFamily: font_mono, fontSize: 11, color: t.faint, flexShrink: 0 }}>{time}</span>
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 7, marginTop: 6 }}>
        <span style={{ width: 6, height: 6, borderRadius: '50%', background: s.dot, flexShrink: 0 }} />
        <span
          style={{ fontFamily: font_mono, fontSize: 10.5, letterSpacing: '0.02em', textTransform: 'uppercase', color: s.color }}
        >
          {s.text}
        </span>
        {status === 'failed' && onRetry && <RetryLink onClick={onRetry} />}
      </div>
      {status === 'uploading' && progress !== undefined && (
        <div
          data-testid="upload-bar"
          style={{ marginTop: 9, height: 4, borderRadius: 999, background: t.line, overflow: 'hidden' }}
        >
          <div style={{ height: '100%', borderRadius: 999, background: t.blue, width: `${progress}%`, transition: 'width .3s ease' }} />
        </div>
      )}
    </div>
  );
}

export interface RecorderScreenProps {
  update: UpdaterState;
  sessionName: string;
  onSessionName: (v: string) => void;
  nameFocus: boolean;
  onNameFocus: (f: boolean) => void;
  sessions: SessionSummary[];
  onRecord: () => void;
  onRetry: (sessionId: string) => void;
}

export function RecorderScreen(p: RecorderScreenProps) {
  const t = useTheme();
  const rows = useRef<SessionRowsHandle>(null);
  // Tab from Record goes to the first Retry of the list, also when that row is not drawn yet.
  const tabIntoList = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Tab' || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
    if (rows.current?.focusFirstRetry()) e.preventDefault();
  };
  return (
    <div style={{ display: 'flex', flexDirection: 'column' }}>
      <UpdateBanner update={p.update} />
      <div style={{ display: 'flex', flexDirection: 'column', padding: '0 16px 16px' }}>
        <FormField label="Name">
          <input
            type="text"
            value={p.sessionName}
            placeholder="e.g. 2026-06-02 14:30"
            onChange={(e) => p.onSessionName(e.target.value)}
            onFocus={() => p.onNameFocus(true)}
            onBlur={() => p.onNameFocus(false)}
            style={{
              width: '100%',
              boxSizing: 'border-box',
              padding: '11px 13px',
              borderRadius: 10,
              outline: 'none',
              border: `1px solid ${p.nameFocus ? t.blue : t.line}`,
              background: p.nameFocus ? (t.isDark ? t.sub : '#fff') : t.sub,
              boxShadow: p.nameFocus ? `0 0 0 3px ${t.blue}1a` : 'none',
              fontFamily: font_sans,
              fontSize: 14,
              letterSpacing: '-0.01em',
              color: t.ink,
            }}
          />
        </FormField>
        <div style={{ marginTop: 13 }} onKeyDown={tabIntoList}>
          <PrimaryButton onClick={p.onRecord} />
        </div>
        <div style={{ marginTop: 22, display: 'flex', flexDirection: 'column' }}>
          <SectionHeader
            right={
              p.sessions.length > 0 ? (
                <span data-testid="session-count" style={{ fontFamily: font_mono, fontSize: 11, color: t.faint }}>
                  {p.sessions.length}
                </span>
              ) : undefined
            }
          >
            Recorded sessions
          </SectionHeader>
          {p.sessions.length === 0 ? (
            <EmptySessions />
          ) : (
            <SessionRows ref={rows} sessions={p.sessions} onRetry={p.onRetry} />
          )}
        </div>
      </div>
    </div>
  );
}

// A row's height until it is drawn and measured (one with the upload bar is 13 px taller).
const ROW_ESTIMATE_PX = 56;
// Rows drawn past each end of the part of the list in view, so a scroll meets drawn rows.
const ROWS_AROUND_VIEW = 8;

interface SessionRowsHandle {
  // Moves the focus to the first row's Retry when that row is not drawn; false when there is no
  // Retry or the row is drawn (the browser's own order then reaches it).
  focusFirstRetry(): boolean;
}

// The index of the next row, from `from` in direction `step`, that has a Retry; -1 when none.
function nextRetry(sessions: readonly SessionSummary[], from: number, step: 1 | -1): number {
  for (let i = from + step; i >= 0 && i < sessions.length; i += step) {
    if (session_upload_status(sessions[i]) === 'failed') return i;
  }
  return -1;
}

/**
 * Every session of the list, one row each, in order; only the rows in view in the card's body and
 * a few around them are in the document, so what the page does per keystroke or per answer does
 * not grow with the list. The row holding the keyboard focus stays drawn wherever the list is
 * scrolled, and Tab goes from Retry to Retry through rows not drawn yet. Kept apart (and
 * memoised) so that what else changes on the screen, a letter typed into the name field for one,
 * does not draw the rows again.
 */
const SessionRows = memo(
  forwardRef<SessionRowsHandle, { sessions: SessionSummary[]; onRetry: (sessionId: string) => void }>(
    function SessionRows({ sessions, onRetry }, handle) {
      const body = useCardBody();
      const list = useRef<HTMLDivElement>(null);
      // Where the list starts in the body's scrolled content: below the field and the button.
      const [scrollMargin, setScrollMargin] = useState(0);
      // The session whose row holds the focus, or is to take it (`focus`).
      const [held, setHeld] = useState<{ id: string; focus: boolean } | null>(null);
      const heldIndex = held === null ? -1 : sessions.findIndex((s) => s.id === held.id);

      const rangeExtractor = useCallback(
        (range: Range) => {
          const drawn = defaultRangeExtractor(range);
          if (heldIndex < 0 || drawn.includes(heldIndex)) return drawn;
          return [...drawn, heldIndex].sort((a, b) => a - b);
        },
        [heldIndex],
      );
      const getItemKey = useCallback((i: number) => sessions[i].id, [sessions]);
      const virtualizer = useVirtualizer({
        count: sessions.length,
        getScrollElement: () => body.current,
        estimateSize: () => ROW_ESTIMATE_PX,
        overscan: ROWS_AROUND_VIEW,
        scrollMargin,
        getItemKey,
        rangeExtractor,
      });

      useLayoutEffect(() => {
        const el = list.current;
        const scroller = body.current;
        if (!el || !scroller) return;
        const measure = () => {
          const top = Math.round(el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
          setScrollMargin((old) => (old === top ? old : top));
        };
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        // What is above the list can change height (the update banner): each box around it is watched.
        const ro = new ResizeObserver(measure);
        for (let e = el.parentElement; e && e !== scroller; e = e.parentElement) ro.observe(e);
        return () => ro.disconnect();
      }, [body]);

      const focusRetry = useCallback((index: number) => setHeld({ id: sessions[index].id, focus: true }), [sessions]);
      // Focusing the held row's Retry also scrolls it into view. A row that has no Retry (any more)
      // is not waited for.
      useLayoutEffect(() => {
        if (!held?.focus) return;
        const retry = list.current?.querySelector<HTMLElement>(`[data-index="${heldIndex}"] button`);
        if (retry) retry.focus();
        else setHeld({ id: held.id, focus: false });
      }, [held, heldIndex]);

      useImperativeHandle(
        handle,
        () => ({
          focusFirstRetry: () => {
            const first = nextRetry(sessions, -1, 1);
            if (first < 0 || list.current?.querySelector(`[data-index="${first}"]`)) return false;
            focusRetry(first);
            return true;
          },
        }),
        [sessions, focusRetry],
      );

      const rowOf = (target: EventTarget | null) =>
        target instanceof Element ? target.closest('[data-index]')?.getAttribute('data-index') ?? null : null;
      const onFocus = (e: FocusEvent<HTMLDivElement>) => {
        const index = rowOf(e.target);
        if (index !== null) setHeld({ id: sessions[Number(index)].id, focus: false });
      };
      const onBlur = (e: FocusEvent<HTMLDivElement>) => {
        if (!(e.relatedTarget instanceof Node) || !e.currentTarget.contains(e.relatedTarget)) setHeld(null);
      };
      const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
        if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
        const index = rowOf(e.target);
        if (index === null) return;
        const next = nextRetry(sessions, Number(index), e.shiftKey ? -1 : 1);
        if (next < 0) return;
        e.preventDefault();
        focusRetry(next);
      };

      return (
        <div
          ref={list}
          onFocus={onFocus}
          onBlur={onBlur}
          onKeyDown={onKeyDown}
          style={{ position: 'relative', flexShrink: 0, height: virtualizer.getTotalSize() }}
        >
          {virtualizer.getVirtualItems().map((item) => {
            const s = sessions[item.index];
            const status = session_upload_status(s);
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                style={{
                  position: 'absolute',
                  top: 0,
                  left: 0,
                  width: '100%',
                  transform: `translateY(${item.start - scrollMargin}px)`,
                }}
              >
                <SessionListItem
                  title={s.task}
                  time={format_duration(s.duration_ms)}
                  status={status}
                  progress={status === 'uploading' ? 50 : undefined}
                  onRetry={() => onRetry(s.id)}
                />
              </div>
            );
          })}
        </div>
      );
    },
  ),
);

function EmptySessions() {
  const t = useTheme();
  return (
    <div
      data-testid="empty-sessions"
      style={{
        height: 168,
        boxSizing: 'border-box',
        border: `1px dashed ${t.line}`,
        borderRadius: 12,
        padding: 24,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 12,
        textAlign: 'center',
      }}
    >
      <div
        style={{
          width: 40,
          height: 40,
          borderRadius: '50%',
          background: t.blueSoft,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          flexShrink: 0,
        }}
      >
        <span style={{ width: 13, height: 13, borderRadius: '50%', background: t.blue }} />
      </div>
      <div style={{ fontSize: 14, fontWeight: 500, color: t.ink }}>No sessions yet</div>
      <div style={{ fontSize: 13, color: t.faint, lineHeight: 1.5, maxWidth: 280 }}>
        Name your recording above and hit Record to capture your first quorvel.
      </div>
    </div>
  );
}

// The clock's seconds come from App, which keeps them across a failed stop; `notice` is what the
// program says about the running recording (a microphone that ended).
export function RecordingView({
  name,
  seconds,
  notice,
  onStop,
}: {
  name: string;
  seconds: number;
  notice?: string | null;
  onStop: () => void;
}) {
  const t = useTheme();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', flex: 1, padding: '2px 16px 16px' }}>
      <div
        style={{
          padding: '12px 14px',
          borderRadius: 12,
          background: t.sub,
          border: `1px solid ${t.line}`,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
        }}
      >
        <span
          style={{ fontFamily: font_mono, fontSize: 10.5, color: t.faint, letterSpacing: '0.05em', textTransform: 'uppercase' }}
        >
          Name
        </span>
        <span
          data-testid="clock"
          style={{
            fontFamily: font_mono,
            fontSize: 20,
            fontWeight: 500,
            color: t.rec.redText,
            letterSpacing: '-0.01em',
            fontVariantNumeric: 'tabular-nums',
          }}
        >
          {format_clock(seconds)}
        </span>
      </div>
      <div
        data-testid="recording-name"
        style={{
          marginTop: 11,
          fontSize: 14,
          fontWeight: 500,
          color: t.ink,
          letterSpacing: '-0.01em',
          lineHeight: 1.35,
          whiteSpace: 'nowrap',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          minHeight: '1.35em',
        }}
      >
        {name}
      </div>
      {notice ? (
        <div
          role="status"
          data-testid="recording-notice"
          style={{ marginTop: 9, fontSize: 12, lineHeight: 1.45, color: t.rec.redText }}
        >
          {notice}
        </div>
      ) : null}
      <div style={{ marginTop: 14 }}>
        <StopButton onClick={onStop} />
      </div>
    </div>
  );
}
