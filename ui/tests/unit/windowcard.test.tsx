import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderApp, settle } from './render';

// jsdom has no layout: the card's height comes from here, and the observer fires when told.
let cardHeight = 212;
const observers = new Set<() => void>();

class FakeResizeObserver {
  #cb: () => void;
  constructor(cb: () => void) {
    this.#cb = cb;
  }
  observe() {
    observers.add(this.#cb);
  }
  disconnect() {
    observers.delete(this.#cb);
  }
  unobserve() {}
}

function layoutChanged(h: number) {
  cardHeight = h;
  act(() => {
    for (const cb of [...observers]) cb();
  });
}

beforeEach(() => {
  cardHeight = 212;
  observers.clear();
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const h = this.dataset.testid === 'window-card' ? cardHeight : 0;
    return { x: 0, y: 0, top: 0, left: 0, right: 0, bottom: h, width: 0, height: h, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const sizes = (b: { of: (c: string) => { args: Record<string, unknown> }[] }) =>
  b.of('resize_window').map((c) => [c.args.width, c.args.height]);

describe('window sizing', () => {
  it('sends the card plus its margin, once per different height, capped at 640', async () => {
    const { bridge } = renderApp();
    await settle();
    expect(sizes(bridge)).toEqual([[360, 228]]);
    layoutChanged(212);
    layoutChanged(212.3);
    layoutChanged(900);
    layoutChanged(1200);
    layoutChanged(150);
    expect(sizes(bridge)).toEqual([
      [360, 228],
      [360, 229],
      [360, 656],
      [360, 166],
    ]);
    expect(observers.size).toBe(1);
  });

  it('a new width always sends, and a failed resize is retried at the next different height', async () => {
    const { bridge } = renderApp({ resize_window: () => Promise.reject('window gone') });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    layoutChanged(212);
    layoutChanged(300);
    expect(sizes(bridge)).toEqual([
      [360, 228],
      [316, 228],
      [360, 228],
      [360, 316],
    ]);
    expect(observers.size).toBe(1);
    expect(screen.queryByTestId('error-line')).toBeNull();
  });

  it('starts a recording on the 344 px card and narrows to 316 only once Record succeeded', async () => {
    const { bridge } = renderApp();
    await settle();
    const pending = bridge.hold('start_recording');
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(screen.getByText('Starting recording…')).toBeTruthy();
    const card = screen.getByTestId('window-card');
    expect(card.style.width).toBe('344px');
    expect(card.style.boxShadow).toBe('none');
    expect(sizes(bridge)).toEqual([[360, 228]]);
    pending[0].resolve('3f0b7a8e-0000-4000-8000-000000000000');
    await settle();
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
    expect(card.style.width).toBe('300px');
    expect(sizes(bridge)).toEqual([
      [360, 228],
      [316, 228],
    ]);
  });

  it('a failed Record leaves the window as wide as it was', async () => {
    const { bridge } = renderApp({ start_recording: () => Promise.reject('no screen to record') });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(screen.getByTestId('error-line').textContent).toBe('no screen to record');
    expect(screen.getByTestId('window-card').style.width).toBe('344px');
    expect(sizes(bridge).map(([w]) => w)).toEqual([360]);
  });

  it('marks the recording card with its red border and ring', async () => {
    renderApp({ recording_state: () => 'recording', get_theme: () => 'dark' });
    await settle();
    const card = screen.getByTestId('window-card');
    expect(card.style.width).toBe('300px');
    expect(card.style.border).toBe('1px solid rgba(255, 70, 50, 0.42)');
    expect(card.style.boxShadow).toMatch(/^0 0 0 4px rgba\(255, ?70, ?50, ?0?\.10?\)$/);
  });
});
