import { invoke, invokeText } from './bridge';

export interface UserProfile {
  id: string;
  email: string;
  name?: string | null;
}

export interface SessionSummary {
  id: string;
  task: string;
  state: string;
  duration_ms: number;
  uploaded: boolean;
  upload_failed: boolean;
  // Why the program ended this recording on its own, when it did.
  stop_reason?: string;
  // True while its uploads wait for the account it was recorded with to sign in.
  waiting_for_sign_in?: boolean;
}

export interface UploadStatus {
  sessions_uploaded: number;
  sessions_pending: number;
  sessions_failed: number;
  files_pending: number;
  files_failed: number;
}

export interface PermissionStatus {
  screen_recording?: boolean;
  accessibility?: boolean;
  microphone?: boolean;
}

export interface AppInfo {
  name: string;
  version: string;
}

export type PermissionKind = 'screen' | 'accessibility' | 'microphone';
export type ThemeKey = 'cream' | 'white' | 'dark';

// One wrapper per program command. They neither catch nor translate failures: each caller
// decides what to do with them.
export const backend = {
  appInfo: () => invoke<AppInfo>('app_info'),
  authStatus: () => invoke<UserProfile | null>('auth_status'),
  login: () => invoke<UserProfile>('login'),
  logout: () => invoke<null>('logout'),
  startRecording: (name: string) => invoke<string>('start_recording', { name }),
  stopRecording: () => invoke<null>('stop_recording'),
  recordingState: () => invoke<string>('recording_state'),
  recordingNotice: () => invoke<string | null>('recording_notice'),
  listSessions: () => invoke<SessionSummary[]>('list_sessions'),
  // The same answer as JSON text: the list is polled, and an answer like the last one is not parsed.
  listSessionsText: () => invokeText('list_sessions'),
  uploadStatus: () => invoke<UploadStatus>('upload_status'),
  retryFailedUploads: (sessionId: string) => invoke<number>('retry_failed_uploads', { sessionId }),
  permissionStatus: () => invoke<PermissionStatus>('permission_status'),
  openPermissionSettings: (kind: PermissionKind) => invoke<null>('open_permission_settings', { kind }),
  openUrl: (url: string) => invoke<null>('open_url', { url }),
  requestPermission: (kind: PermissionKind) => invoke<null>('request_permission', { kind }),
  resizeWindow: (width: number, height: number) => invoke<null>('resize_window', { width, height }),
  submitSession: () => invoke<null>('submit_session'),
  discardSession: () => invoke<null>('discard_session'),
  getTheme: () => invoke<string | null>('get_theme'),
  setTheme: (theme: ThemeKey) => invoke<null>('set_theme', { theme }),
};

export function permissions_ready(s: PermissionStatus | null | undefined): boolean {
  return !!s && s.screen_recording === true && s.accessibility === true;
}
