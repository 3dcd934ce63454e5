import { describe, expect, it } from 'vitest';
import { backend } from '../../src/backend';
import { CallbackChannel, check, invoke, Update } from '../../src/bridge';
import { FakeBridge } from './fakeBridge';

describe('backend wrappers', () => {
  // The answer each gets when the command answers the text "ok": listSessionsText gives the JSON text.
  const table: Array<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown?]> = [
    ['appInfo', () => backend.appInfo(), 'app_info', {}],
    ['authStatus', () => backend.authStatus(), 'auth_status', {}],
    ['login', () => backend.login(), 'login', {}],
    ['logout', () => backend.logout(), 'logout', {}],
    ['startRecording', () => backend.startRecording('  task  '), 'start_recording', { name: '  task  ' }],
    ['stopRecording', () => backend.stopRecording(), 'stop_recording', {}],
    ['recordingState', () => backend.recordingState(), 'recording_state', {}],
    ['recordingNotice', () => backend.recordingNotice(), 'recording_notice', {}],
    ['listSessions', () => backend.listSessions(), 'list_sessions', {}],
    ['listSessionsText', () => backend.listSessionsText(), 'list_sessions', {}, '"ok"'],
    ['uploadStatus', () => backend.uploadStatus(), 'upload_status', {}],
    ['retryFailedUploads', () => backend.retryFailedUploads('s-1'), 'retry_failed_uploads', { sessionId: 's-1' }],
    ['permissionStatus', () => backend.permissionStatus(), 'permission_status', {}],
    ['openPermissionSettings', () => backend.openPermissionSettings('screen'), 'open_permission_settings', { kind: 'screen' }],
    ['openUrl', () => backend.openUrl('https://x.test/a'), 'open_url', { url: 'https://x.test/a' }],
    ['requestPermission', () => backend.requestPermission('microphone'), 'request_permission', { kind: 'microphone' }],
    ['resizeWindow', () => backend.resizeWindow(360, 228), 'resize_window', { width: 360, height: 228 }],
    ['submitSession', () => backend.submitSession(), 'submit_session', {}],
    ['discardSession', () => backend.discardSession(), 'discard_session', {}],
    ['getTheme', () => backend.getTheme(), 'get_theme', {}],
    ['setTheme', () => backend.setTheme('dark'), 'set_theme', { theme: 'dark' }],
  ];

  it('has a wrapper for each command, and one for the list as text', () => {
    expect(Object.keys(backend)).toEqual(table.map((r) => r[0]));
  });

  it.each(table)('%s sends %s with exactly its argument keys', async (_w, call, cmd, args, answer = 'ok') => {
    const b = new FakeBridge({ [cmd]: () => 'ok' }).install();
    await expect(call()).resolves.toBe(answer);
    expect(b.calls).toEqual([{ cmd, args }]);
  });

  it('passes a failure text through unchanged and frees both callbacks', async () => {
    const b = new FakeBridge({ start_recording: () => Promise.reject('disk: only 1.2 GiB free (need 2 GiB)') }).install();
    await expect(backend.startRecording('x')).rejects.toBe('disk: only 1.2 GiB free (need 2 GiB)');
    expect(b.callbacks.size).toBe(0);
  });

  it('frees both callbacks after an answer', async () => {
    const b = new FakeBridge().install();
    await backend.listSessions();
    expect(b.callbacks.size).toBe(0);
  });

  it('holds calls made before the transport exists and sends them in order once it does', async () => {
    const first = invoke('auth_status');
    const second = invoke('recording_state');
    const b = new FakeBridge();
    b.install();
    window.dispatchEvent(new Event('vx-bridge-ready'));
    await expect(first).resolves.toEqual(expect.objectContaining({ id: 'user-1' }));
    await expect(second).resolves.toBe('idle');
    expect(b.names()).toEqual(['auth_status', 'recording_state']);
  });
});

describe('CallbackChannel', () => {
  type D = { index: number; message: string } | { end: true; index: number };
  const msg = (index: number): D => ({ index, message: `m${index}` });
  const end = (index: number): D => ({ end: true, index });

  const cases: Array<[string, D[], string[], number]> = [
    // name, deliveries, payloads seen, delivery after which the callback is gone (-1: still registered)
    ['reorders 1, 0, 2 and closes at the end notice', [msg(1), msg(0), msg(2), end(3)], ['m0', 'm1', 'm2'], 3],
    ['remembers an early end notice and closes when the gap fills', [msg(0), end(2), msg(1)], ['m0', 'm1'], 2],
    ['closes at once on end 0', [end(0)], [], 0],
    ['closes right after the last message when the end came first', [end(3), msg(2), msg(0), msg(1)], ['m0', 'm1', 'm2'], 3],
    ['stays open while a message is missing', [msg(0), msg(2), end(3)], ['m0'], -1],
  ];

  it.each(cases)('%s', (_n, deliveries, seen, closedAfter) => {
    const b = new FakeBridge().install();
    const got: string[] = [];
    const ch = new CallbackChannel<string>((p) => got.push(p));
    let closedAt = -1;
    deliveries.forEach((d, i) => {
      b.deliver(ch.id, d);
      if (closedAt < 0 && !b.callbacks.has(ch.id)) closedAt = i;
    });
    expect(got).toEqual(seen);
    expect(closedAt).toBe(closedAfter);
  });

  it('without a handler drops every message and still closes at its end', () => {
    const b = new FakeBridge().install();
    const ch = new CallbackChannel();
    [msg(0), msg(1), end(2)].forEach((d) => b.deliver(ch.id, d));
    expect(b.callbacks.has(ch.id)).toBe(false);
  });

  it('takes a new handler through onmessage', () => {
    const b = new FakeBridge().install();
    const got: string[] = [];
    const ch = new CallbackChannel<string>();
    b.deliver(ch.id, msg(0));
    ch.onmessage = (p) => got.push(p);
    b.deliver(ch.id, msg(1));
    expect(got).toEqual(['m1']);
  });

  it('travels in an argument object as its reference text', async () => {
    const b = new FakeBridge({ probe: () => null }).install();
    const ch = new CallbackChannel();
    await invoke('probe', { onEvent: ch, rid: 4 });
    expect(b.calls[0].args).toEqual({ onEvent: `__CHANNEL__:${ch.id}`, rid: 4 });
  });
});

describe('update handle', () => {
  const record = { rid: 7, currentVersion: '0.1.1-beta.8', version: '1.2.0', date: null, body: 'notes', rawJson: {} };

  it('check answering null gives no handle and makes no other call', async () => {
    const b = new FakeBridge().install();
    await expect(check()).resolves.toBeNull();
    expect(b.names()).toEqual(['plugin:updater|check']);
    expect(b.calls[0].args).toEqual({});
  });

  it('download-and-install names the update and a fresh channel', async () => {
    const b = new FakeBridge({ 'plugin:updater|check': () => record, 'plugin:updater|download_and_install': () => null }).install();
    const u = await check();
    expect(u).toBeInstanceOf(Update);
    expect(u?.version).toBe('1.2.0');
    await u?.downloadAndInstall();
    const [call] = b.of('plugin:updater|download_and_install');
    expect(call.args).toEqual({ onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/), rid: 7 });
  });

  it('install before download fails without a call', async () => {
    const b = new FakeBridge().install();
    await expect(new Update(record).install()).rejects.toThrow('Update.install called before Update.download');
    expect(b.calls).toEqual([]);
  });

  it('close frees the downloaded bytes, then the update', async () => {
    const b = new FakeBridge({
      'plugin:updater|download': () => 9,
      'plugin:resources|close': () => null,
    }).install();
    const u = new Update(record);
    await u.download();
    await u.close();
    expect(b.of('plugin:resources|close').map((c) => c.args)).toEqual([{ rid: 9 }, { rid: 7 }]);
  });
});
