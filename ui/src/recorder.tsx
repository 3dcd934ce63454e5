import { memo, useEffect, useState, type ReactNode } from 'react';
import type { SessionSummary } from './backend';
import { font_mono, font_sans } from './fonts';
import { format_clock, format_duration, session_upload_status, type RowStatus } from './format';
import { useTheme } from './theme';
import { UpdateBanner, type UpdaterState } from './updater';

export const SESSION_POLL_MS = 3000;

/**
 * Whether two answers of `list_sessions` show the same: the same sessions in the same order with
 * the same fields. A poll whose answer shows what is shown keeps the shown list, so nothing of a
 * long list is drawn again every 3 s.
 */
export function same_sessions(a: readonly SessionSummary[], b: readonly SessionSummary[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every((x, i) => {
    const y = b[i];
    return (
      x.id === y.id &&
      x.task === y.task &&
      x.state === y.state &&
      x.duration_ms === y.duration_ms &&
      x.uploaded === y.uploaded &&
      x.upload_failed === y.upload_failed &&
      x.stop_reason === y.stop_reason &&
      x.waiting_for_sign_in === y.waiting_for_sign_in
    );
  });
}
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
        // Rows scrolled out of the card are not laid out or painted; the size kept for one is
        // what it last measured (about 56 px before it was ever shown).
        contentVisibility: 'auto',
        containIntrinsicSize: 'auto 56px',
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
        <div style={{ marginTop: 13 }}>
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
            <SessionRows sessions={p.sessions} onRetry={p.onRetry} />
          )}
        </div>
      </div>
    </div>
  );
}

/**
 * Every session of the list, one row each. Kept apart (and memoised) so that what else changes on
 * the screen, a letter typed into the name field for one, does not draw the rows again.
 */
const SessionRows = memo(function SessionRows({
  sessions,
  onRetry,
}: {
  sessions: SessionSummary[];
  onRetry: (sessionId: string) => void;
}) {
  return (
    <>
      {sessions.map((s) => {
        const status = session_upload_status(s);
        return (
          <SessionListItem
            key={s.id}
            title={s.task}
            time={format_duration(s.duration_ms)}
            status={status}
            progress={status === 'uploading' ? 50 : undefined}
            onRetry={() => onRetry(s.id)}
          />
        );
      })}
    </>
  );
});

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
