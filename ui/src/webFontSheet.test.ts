import { describe, expect, it } from 'vitest';
import { switchOnWhenLoaded } from './webFontSheet';

function printSheet(arrived: boolean): HTMLLinkElement {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.media = 'print';
  if (arrived) Object.defineProperty(link, 'sheet', { value: {} });
  return link;
}

describe('switchOnWhenLoaded', () => {
  it('switches the sheet on when it arrives, or at once when it already has, and never before', () => {
    const waiting = printSheet(false);
    switchOnWhenLoaded(waiting);
    expect(waiting.media).toBe('print');
    waiting.dispatchEvent(new Event('load'));
    expect(waiting.media).toBe('all');

    const arrived = printSheet(true);
    switchOnWhenLoaded(arrived);
    expect(arrived.media).toBe('all');

    const failed = printSheet(false);
    switchOnWhenLoaded(failed);
    failed.dispatchEvent(new Event('error'));
    expect(failed.media).toBe('print');
  });
});
