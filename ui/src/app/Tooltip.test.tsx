import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TOOLTIP_DELAY_MS, Tooltip, tooltipPlace } from './Tooltip';

const rect = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;

describe('tooltipPlace', () => {
  it.each([
    ['centred below its element', rect(200, 100, 20, 20), { left: 170, top: 126 }],
    ['pushed left at the right edge', rect(466, 100, 14, 20), { left: 396, top: 126 }],
    ['pushed right at the left edge', rect(0, 100, 14, 20), { left: 4, top: 126 }],
    ['above its element at the bottom edge', rect(200, 690, 20, 20), { left: 170, top: 664 }],
  ])('%s', (_name, anchor, want) => {
    expect(tooltipPlace(anchor, 80, 20, 480, 720)).toEqual(want);
  });
});

describe('Tooltip', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows an element's text once the pointer rests on it, and none once it leaves", async () => {
    render(
      <>
        <Tooltip />
        <button type="button" data-tooltip="Zur Warteschlange">
          <span>+</span>
        </button>
        <p>elsewhere</p>
      </>,
    );
    fireEvent.mouseOver(screen.getByText('+'));
    expect(screen.queryByRole('tooltip')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(TOOLTIP_DELAY_MS);
    });
    expect(screen.getByRole('tooltip').textContent).toBe('Zur Warteschlange');
    fireEvent.mouseOver(screen.getByText('elsewhere'));
    expect(screen.queryByRole('tooltip')).toBeNull();
    // Passing over it on the way elsewhere shows nothing.
    fireEvent.mouseOver(screen.getByText('+'));
    fireEvent.mouseOver(screen.getByText('elsewhere'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(TOOLTIP_DELAY_MS);
    });
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});
