import type { SessionSummary } from './backend';

export type RowStatus = 'submitted' | 'uploading' | 'waiting' | 'failed' | 'local';

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Local time as "YYYY-MM-DD HH:MM". */
export function default_session_name(d: Date = new Date()): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** Tenths of a second below a minute ("59.9s"), whole seconds as m:ss above. */
export function format_duration(ms: number): string {
  // Integer arithmetic: halves round up, and no float error at the .x5 boundaries.
  const tenths = Math.floor((ms + 50) / 100);
  if (tenths < 600) return `${Math.floor(tenths / 10)}.${tenths % 10}s`;
  const s = Math.floor((tenths + 5) / 10);
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

export function format_clock(seconds: number): string {
  return `${pad2(Math.floor(seconds / 60))}:${pad2(seconds % 60)}`;
}

export function session_upload_status(s: SessionSummary): RowStatus {
  if (s.uploaded) return 'submitted';
  if (s.upload_failed) return 'failed';
  if (s.waiting_for_sign_in) return 'waiting';
  if (s.state === 'Submitted') return 'uploading';
  return 'local';
}
