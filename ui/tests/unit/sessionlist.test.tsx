import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionSummary } from '../../src/backend';
import { renderApp, settle } from './render';

// Every row formats its duration when it is drawn: the count of those calls is the count of rows drawn.
const drawn = vi.hoisted(() => ({ rows: 0 }));
vi.mock('../../src/format', async (original) => {
  const real = await original<typeof import('../../src/format')>();
  return {
    ...real,
    format_duration: (ms: number) => {
      drawn.rows += 1;
      return real.format_duration(ms);
    },
  };
});

const session = (i: number, over: Partial<SessionSummary> = {}): SessionSummary => ({
  id: `s${i}`,
  task: `Task ${i}`,
  state: 'Submitted',
  duration_ms: 1000 * i,
  uploaded: i % 2 === 0,
  upload_failed: i % 2 === 1,
  ...over,
});
const long = (n: number) => Array.from({ length: n }, (_, i) => session(i));

const tick = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  drawn.rows = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

const rows = () => screen.getAllByTestId('session-row');
const rowOf = (el: Element | null) => el?.closest('[data-testid="session-row"]')?.textContent ?? null;
const scrollBody = async (top: number) => {
  const body = screen.getByTestId('card-body');
  await act(async () => {
    body.scrollTop = top;
    fireEvent.scroll(body);
  });
  await settle();
};
// Every session submitted but those given, whose uploads failed.
const failedAt = (n: number, failed: number[]) =>
  long(n).map((s, i) =>
    failed.includes(i) ? { ...s, uploaded: false, upload_failed: true } : { ...s, uploaded: true, upload_failed: false },
  );

describe('a long list draws only the rows in view', () => {
  it('keeps a bounded number of rows in the document, in order, and scrolling reaches the last', async () => {
    renderApp({ list_sessions: () => long(10_000) });
    await settle();
    expect(screen.getByTestId('session-count').textContent).toBe('10000');
    const first = rows();
    expect(first.length).toBeGreaterThan(5);
    expect(first.length).toBeLessThanOrEqual(40);
    expect(first.map((r) => r.textContent)).toEqual(first.map((_, i) => expect.stringContaining(`Task ${i}`)));
    expect(first[1].textContent).toBe('Task 11.0sUpload failedRetry');

    await scrollBody(56 * 10_000);
    const end = rows();
    expect(end.length).toBeLessThanOrEqual(40);
    expect(end[end.length - 1].textContent).toBe('Task 9999166:39Upload failedRetry');
    expect(end[end.length - 2].textContent).toBe('Task 9998166:38Submitted');
    const tasks = end.map((r) => Number(r.querySelector('span')?.textContent?.slice('Task '.length)));
    expect(tasks).toEqual(tasks.map((_, i) => 10_000 - end.length + i));
  });

  it('polls that show the same, and typing, draw no row again; a change in view is drawn', async () => {
    const { bridge } = renderApp({ list_sessions: () => long(10_000) });
    await settle();
    const first = drawn.rows;
    expect(first).toBe(rows().length);

    await tick(3000);
    await tick(3000);
    expect(bridge.of('list_sessions').length).toBe(3);
    expect(drawn.rows).toBe(first);

    const input = screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: 'Reconcile' } });
    fireEvent.blur(input);
    expect(input.value).toBe('Reconcile');
    expect(drawn.rows).toBe(first);

    // A session that changed is shown at the next poll.
    bridge.handlers.list_sessions = () => long(10_000).map((s, i) => (i === 5 ? { ...s, upload_failed: false, uploaded: true } : s));
    await tick(3000);
    expect(drawn.rows).toBeGreaterThan(first);
    expect(rows()[5].textContent).toBe('Task 55.0sSubmitted');
  });

  it('keeps the focused Retry through a scroll; Tab and Shift+Tab go from Retry to Retry past the drawn rows', async () => {
    const { bridge } = renderApp({ list_sessions: () => failedAt(10_000, [1, 5000, 9999]) });
    await settle();
    const retry = screen.getByRole('button', { name: 'Retry' });
    act(() => retry.focus());
    await scrollBody(56 * 2500);
    expect(retry.isConnected).toBe(true);
    expect(document.activeElement).toBe(retry);
    expect(rows().length).toBeLessThanOrEqual(41);

    fireEvent.keyDown(retry, { key: 'Tab' });
    await settle();
    expect(rowOf(document.activeElement)).toBe('Task 500083:20Upload failedRetry');
    fireEvent.click(document.activeElement as HTMLElement);
    await settle();
    expect(bridge.of('retry_failed_uploads').slice(-1)[0]?.args).toEqual({ sessionId: 's5000' });

    fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Tab' });
    await settle();
    expect(rowOf(document.activeElement)).toBe('Task 9999166:39Upload failedRetry');
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Tab', shiftKey: true });
    await settle();
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Tab', shiftKey: true });
    await settle();
    expect(rowOf(document.activeElement)).toBe('Task 11.0sUpload failedRetry');
  });

  it('Tab from Record reaches the first Retry when its row is not drawn', async () => {
    renderApp({ list_sessions: () => failedAt(10_000, [3000]) });
    await settle();
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    const record = screen.getByRole('button', { name: 'Record' });
    act(() => record.focus());
    fireEvent.keyDown(record, { key: 'Tab' });
    await settle();
    expect(rowOf(document.activeElement)).toBe('Task 300050:00Upload failedRetry');
  });
});
