import { useCallback, useEffect, useRef, useState } from 'react';
import { backend, permissions_ready, type SessionSummary, type UserProfile } from './backend';
import { getVersion } from './bridge';
import { default_session_name } from './format';
import { ProductTile } from './icons';
import { PermissionsScreen } from './PermissionsScreen';
import { RecorderScreen, RecordingView, SESSION_POLL_MS, useSecondsCounter } from './recorder';
import { SettingsScreen } from './SettingsScreen';
import { SignInScreen } from './SignInScreen';
import { useTheme } from './theme';
import { useUpdater } from './updater';
import { WindowCard } from './WindowCard';
import { font_sans } from './fonts';

// How often the recording view asks whether the recording still runs: the program can end it on
// its own (a disk running out of space), and the clock must not go on counting then.
export const RECORDING_POLL_MS = 2000;
// Shown when the program gave no reason of its own for ending the recording.
export const STOPPED_WITHOUT_REASON = 'The recording was stopped.';
// How often a signed-in page asks whether the program is still signed in: the program signs itself
// out when the sign-in can no longer be renewed, and until the user signs in again nothing uploads.
export const AUTH_POLL_MS = 3000;
// Shown on the sign-in screen when the program signed itself out.
export const SIGN_IN_ENDED = 'Your sign-in has ended. Sign in again to upload your recordings.';

export type Screen = 'loading' | 'login' | 'onboarding' | 'idle' | 'recording' | 'settings';
export type Busy = 'starting' | 'saving' | null;

export function useOnlineStatus() {
  const read = () => (typeof navigator === 'undefined' ? true : navigator.onLine);
  const [online, setOnline] = useState(read);
  useEffect(() => {
    const update = () => setOnline(read());
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
    return () => {
      window.removeEventListener('online', update);
      window.removeEventListener('offline', update);
    };
  }, []);
  const recheck = useCallback(() => setOnline(read()), []);
  return { online, recheck };
}

export function App() {
  const [screen, setScreen] = useState<Screen>('loading');
  const [user, setUser] = useState<UserProfile | null>(null);
  const [versionLabel, setVersionLabel] = useState('v0.0.0');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState<Busy>(null);
  const [settingsReturn, setSettingsReturn] = useState<Screen>('idle');
  const [sessionName, setSessionName] = useState(() => default_session_name());
  const [nameFocus, setNameFocus] = useState(false);
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [recordingName, setRecordingName] = useState('');
  const [signingIn, setSigningIn] = useState(false);
  const stopping = useRef(false);
  // The running recording's session id (null when the page started into it), whether a Stop of
  // the user's has been made in this recording view, and how many stops have ended.
  const recordingId = useRef<string | null>(null);
  const stopTried = useRef(false);
  const stopsEnded = useRef(0);
  // The clock runs for as long as the recording screen is up, also behind the saving overlay, so
  // a Stop that fails does not start it again. After a failed Stop it is held at the press until
  // a look finds the recording still running: a stopped recording's clock does not count on.
  const clock = useSecondsCounter(screen === 'recording');
  const clockNow = useRef(0);
  clockNow.current = clock;
  const stopPressedAt = useRef(0);
  const [clockHeldAt, setClockHeldAt] = useState<number | null>(null);
  // What the program says of the running recording while it goes on (a microphone that ended).
  const [notice, setNotice] = useState<string | null>(null);
  const update = useUpdater();
  const { online, recheck } = useOnlineStatus();

  // The text of the list shown: an answer of the same text shows the same list and is not parsed,
  // so a poll of a long list that did not change costs a comparison of two strings.
  const shownListText = useRef<string | null>(null);
  const showList = useCallback((text: string): SessionSummary[] | null => {
    if (text === shownListText.current) return null;
    const list = JSON.parse(text) as SessionSummary[];
    shownListText.current = text;
    setSessions(list);
    return list;
  }, []);

  const refreshList = useCallback(async () => {
    try {
      showList(await backend.listSessionsText());
    } catch (e) {
      console.error('refresh failed', e);
    }
  }, [showList]);

  const permissionCheck = useCallback(async () => {
    try {
      setScreen(permissions_ready(await backend.permissionStatus()) ? 'idle' : 'onboarding');
    } catch {
      setScreen('idle');
    }
  }, []);

  // Start-up: each step waits for the one before, but for the list, which fills in when it comes;
  // every failure falls back to a screen.
  useEffect(() => {
    void (async () => {
      try {
        setVersionLabel(`v${await getVersion()}`);
      } catch {
        // keep v0.0.0
      }
      let u: UserProfile | null = null;
      try {
        u = await backend.authStatus();
      } catch {
        u = null;
      }
      setUser(u ?? null);
      if (!u) {
        setScreen('login');
        return;
      }
      let state = 'idle';
      try {
        state = await backend.recordingState();
      } catch {
        state = 'idle';
      }
      // The list fills in when its answer comes; the screen does not wait for it.
      void refreshList();
      if (state === 'recording') {
        stopping.current = false;
        stopTried.current = false;
        recordingId.current = null;
        setClockHeldAt(null);
        setNotice(null);
        setScreen('recording');
      } else {
        await permissionCheck();
      }
    })();
  }, [refreshList, permissionCheck]);

  // The list is polled exactly while the screen is "idle" (also behind the offline view).
  useEffect(() => {
    if (screen !== 'idle') return;
    const timer = setInterval(() => void refreshList(), SESSION_POLL_MS);
    return () => clearInterval(timer);
  }, [screen, refreshList]);

  // The program ended the sign-in on its own: ask for a new one. Never over the clock or a start or
  // stop under way (Stop must stay in reach); the next look after them asks.
  useEffect(() => {
    if (user === null || busy !== null || screen === 'loading' || screen === 'login' || screen === 'recording') return;
    let live = true;
    let asking = false;
    const timer = setInterval(() => {
      if (asking) return;
      asking = true;
      void (async () => {
        try {
          const now = await backend.authStatus();
          if (!live || now) return;
          live = false;
          setUser(null);
          setScreen('login');
          setError(SIGN_IN_ENDED);
        } catch (e) {
          console.error('auth status failed', e);
        } finally {
          asking = false;
        }
      })();
    }, AUTH_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [user, busy, screen]);

  // The program ended the recording without the user's Stop: leave the clock and say why, in the
  // program's words when it gave them with the session.
  const endedWithoutStop = useCallback(async () => {
    setScreen('idle');
    setSessionName(default_session_name());
    let reason: string | undefined;
    try {
      const text = await backend.listSessionsText();
      const list = showList(text) ?? (JSON.parse(text) as SessionSummary[]);
      const id = recordingId.current;
      const ended = id !== null ? list.find((s) => s.id === id) : list[0];
      if (typeof ended?.stop_reason === 'string' && ended.stop_reason !== '') reason = ended.stop_reason;
    } catch (e) {
      console.error('refresh failed', e);
    }
    setError(reason ?? STOPPED_WITHOUT_REASON);
  }, [showList]);

  // While the clock runs, a look at the recording state every RECORDING_POLL_MS. An "idle" after a
  // Stop of the user's that failed is that stop's stopped session, which Stop still submits: the
  // view stays. A "recording" asked after that stop ended means the recording still runs.
  useEffect(() => {
    if (screen !== 'recording' || busy !== null) return;
    let live = true;
    let asking = false;
    const timer = setInterval(() => {
      if (asking || stopping.current) return;
      asking = true;
      const stopsBefore = stopsEnded.current;
      void (async () => {
        try {
          const state = await backend.recordingState();
          if (!live || stopping.current || stopsEnded.current !== stopsBefore) return;
          if (state === 'recording') {
            stopTried.current = false;
            setClockHeldAt(null);
            const said = await backend.recordingNotice().catch(() => null);
            if (live && !stopping.current) setNotice(typeof said === 'string' && said !== '' ? said : null);
          } else if (state === 'idle' && !stopTried.current) {
            live = false;
            await endedWithoutStop();
          }
        } catch (e) {
          console.error('recording state failed', e);
        } finally {
          asking = false;
        }
      })();
    }, RECORDING_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [screen, busy, endedWithoutStop]);

  const signIn = async () => {
    setError('');
    setSigningIn(true);
    try {
      setUser(await backend.login());
      void refreshList();
      await permissionCheck();
    } catch (e) {
      setError(`Sign-in failed: ${String(e)}`);
    }
    setSigningIn(false);
  };

  const record = async () => {
    setError('');
    setBusy('starting');
    try {
      recordingId.current = await backend.startRecording(sessionName);
      setRecordingName(sessionName.trim() || default_session_name());
      stopping.current = false;
      stopTried.current = false;
      setClockHeldAt(null);
      setNotice(null);
      setScreen('recording');
    } catch (e) {
      setError(String(e));
    }
    setBusy(null);
  };

  const stop = async () => {
    if (stopping.current) return;
    stopping.current = true;
    stopTried.current = true;
    stopPressedAt.current = clockNow.current;
    setError('');
    setBusy('saving');
    let ok = false;
    try {
      await backend.stopRecording();
      setSessionName(default_session_name());
      ok = true;
    } catch (e) {
      setError(String(e));
      setClockHeldAt(stopPressedAt.current);
    }
    setBusy(null);
    stopping.current = false;
    stopsEnded.current += 1;
    if (ok) {
      setScreen('idle');
      void refreshList();
    }
  };

  // One function for the life of the page, so the memoised rows are not drawn again for a new one.
  const retry = useCallback(
    (sessionId: string) =>
      void (async () => {
        try {
          await backend.retryFailedUploads(sessionId);
        } catch (e) {
          setError(`Retry failed: ${String(e)}`);
        }
        void refreshList();
      })(),
    [refreshList],
  );

  const openSettings = () => {
    if (screen !== 'settings') setSettingsReturn(screen);
    setScreen('settings');
  };

  const signOut = async () => {
    try {
      await backend.logout();
    } catch (e) {
      console.error(e);
      // The program is still signed in; say so rather than look signed out.
      setError(`Sign-out failed: ${String(e)}`);
    }
    setUser(null);
    setScreen('login');
  };

  const name = typeof user?.name === 'string' && user.name !== '' ? user.name : undefined;
  const email = user ? (typeof user.email === 'string' && user.email !== '' ? user.email : user.id) : undefined;
  const showError = screen !== 'loading' && busy === null && error !== '';

  let content;
  let signedIn = true;
  let recording = false;
  if (screen === 'loading') content = <LoadingCard />;
  else if (busy !== null) content = <BusyOverlay busy={busy} />;
  else if (screen === 'login') {
    signedIn = false;
    content = <SignInScreen signingIn={signingIn} onSignIn={() => void signIn()} />;
  } else if (screen === 'onboarding') content = <PermissionsScreen onReady={() => setScreen('idle')} />;
  else if (screen === 'recording') {
    recording = true;
    content = (
      <RecordingView name={recordingName} seconds={clockHeldAt ?? clock} notice={notice} onStop={() => void stop()} />
    );
  } else if (screen === 'settings') content = <SettingsScreen onBack={() => setScreen(settingsReturn)} />;
  else if (!online) content = <OfflineView onRetry={recheck} />;
  else
    content = (
      <RecorderScreen
        update={update}
        sessionName={sessionName}
        onSessionName={setSessionName}
        nameFocus={nameFocus}
        onNameFocus={setNameFocus}
        sessions={sessions}
        onRecord={() => void record()}
        onRetry={retry}
      />
    );

  return (
    <WindowCard
      version={versionLabel}
      name={name}
      email={email}
      signedIn={signedIn}
      recording={recording}
      onPermissions={() => setScreen('onboarding')}
      onSettings={openSettings}
      onSignOut={() => void signOut()}
    >
      {content}
      {showError && <ErrorLine text={error} />}
    </WindowCard>
  );
}

function ErrorLine({ text }: { text: string }) {
  const t = useTheme();
  return (
    <div
      role="alert"
      data-testid="error-line"
      style={{ padding: '8px 16px', color: t.rec.redText, fontSize: 12, borderTop: `1px solid ${t.line}`, flexShrink: 0 }}
    >
      {text}
    </div>
  );
}

function LoadingCard() {
  return (
    <div data-testid="loading" style={{ height: 200, display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 }}>
      <ProductTile size={48} />
    </div>
  );
}

function BusyOverlay({ busy }: { busy: 'starting' | 'saving' }) {
  const t = useTheme();
  return (
    <div
      data-testid="busy"
      style={{
        height: 200,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 16,
      }}
    >
      <div
        style={{
          width: 30,
          height: 30,
          boxSizing: 'border-box',
          borderRadius: '50%',
          border: `3px solid ${t.line}`,
          borderTopColor: t.blue,
          animation: 'spin 0.7s linear infinite',
        }}
      />
      <div style={{ fontSize: 13, color: t.muted }}>{busy === 'starting' ? 'Starting recording…' : 'Saving recording…'}</div>
    </div>
  );
}

export function OfflineView({ onRetry }: { onRetry: () => void }) {
  const t = useTheme();
  return (
    <div
      data-testid="offline"
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        textAlign: 'center',
        padding: '8px 16px 16px',
      }}
    >
      <div
        style={{
          width: 64,
          height: 64,
          borderRadius: '50%',
          background: t.blueSoft,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          flexShrink: 0,
          color: t.accentText,
        }}
      >
        <svg width={32} height={32} viewBox="0 0 32 32" fill="none" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
          {/* Three quarters of a ring, the last quarter faint, struck through. */}
          <path d="M16 5a11 11 0 1 1-11 11" stroke="currentColor" />
          <path d="M5.6 12.4A11 11 0 0 1 12.4 5.6" stroke="currentColor" opacity={0.35} />
          <path d="M4 4l24 24" stroke={t.rec.red} strokeWidth={2} />
        </svg>
      </div>
      <div style={{ marginTop: 16, fontSize: 19, fontWeight: 500, letterSpacing: '-0.02em', color: t.ink }}>You are offline</div>
      <div style={{ marginTop: 8, fontSize: 13, color: t.muted, lineHeight: 1.5, maxWidth: 240 }}>
        You’ll need to connect to the internet before you can record.
      </div>
      <button
        type="button"
        onClick={onRetry}
        style={{
          all: 'unset',
          boxSizing: 'border-box',
          marginTop: 20,
          padding: '11px 26px',
          borderRadius: 999,
          cursor: 'pointer',
          background: t.blue,
          border: `1px solid ${t.blue}`,
          color: '#fff',
          fontFamily: font_sans,
          fontWeight: 500,
          fontSize: 14,
          letterSpacing: '-0.01em',
        }}
      >
        Retry
      </button>
    </div>
  );
}
