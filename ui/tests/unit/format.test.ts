import { describe, expect, it } from 'vitest';
import type { SessionSummary } from '../../src/backend';
import { default_session_name, format_clock, format_duration, session_upload_status } from '../../src/format';

describe('format_duration', () => {
  it.each([
    [0, '0.0s'],
    [49, '0.0s'],
    [50, '0.1s'],
    [1250, '1.3s'],
    [59_949, '59.9s'],
    [59_950, '1:00'],
    [60_450, '1:01'],
    [119_449, '1:59'],
    [119_450, '2:00'],
    [119_500, '2:00'],
    [3_600_000, '60:00'],
  ])('%i ms reads %s', (ms, text) => {
    expect(format_duration(ms)).toBe(text);
  });
});

describe('format_clock', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [60, '01:00'],
    [6000, '100:00'],
  ])('%i s reads %s', (s, text) => {
    expect(format_clock(s)).toBe(text);
  });
});

describe('session_upload_status', () => {
  const s = (state: string, uploaded: boolean, upload_failed: boolean): SessionSummary => ({
    id: 'x',
    task: 't',
    state,
    duration_ms: 0,
    uploaded,
    upload_failed,
  });
  it.each([
    [s('Submitted', true, true), 'submitted'],
    [s('Submitted', false, true), 'failed'],
    [s('Submitted', false, false), 'uploading'],
    [s('submitted', false, false), 'local'],
    [s('Recording', false, false), 'local'],
    [s('Stopped', false, false), 'local'],
    [s('Discarded', false, false), 'local'],
    [{ ...s('Submitted', false, false), waiting_for_sign_in: true }, 'waiting'],
    [{ ...s('Submitted', false, true), waiting_for_sign_in: true }, 'failed'],
  ])('%o is %s', (summary, status) => {
    expect(session_upload_status(summary)).toBe(status);
  });
});

describe('default_session_name', () => {
  it('writes local time with padded fields', () => {
    expect(default_session_name(new Date(2026, 0, 5, 7, 3))).toBe('2026-01-05 07:03');
  });

  it('is local time, not UTC', () => {
    // The tests run away from UTC, so the two must differ here.
    const d = new Date(Date.UTC(2026, 5, 2, 2, 30));
    expect(d.getTimezoneOffset()).not.toBe(0);
    expect(default_session_name(d)).not.toBe('2026-06-02 02:30');
  });
});
