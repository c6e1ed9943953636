// jsdom lays nothing out: a stand-in layout for the scroll areas of windowed lists. The
// element that matches `area` (a selector) is `viewport` px high and keeps the scroll
// position it is given (no browser clamps it here); a windowed list starts at the top of
// its area's content. Installed for the test (spies, restored with the others).

import { act } from '@testing-library/preact';
import { vi } from 'vitest';

export function stubScrollArea(area: string, viewport: number) {
  const positions = new WeakMap<Element, number>();
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return this.matches(area) ? viewport : 0;
  });
  vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
    return positions.get(this) ?? 0;
  });
  vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function (this: Element, value: number) {
    positions.set(this, value);
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const scroller = (this as HTMLElement).dataset?.testid === 'windowed-list' ? this.closest(area) : null;
    return new DOMRect(0, scroller === null ? 0 : -(positions.get(scroller) ?? 0), 0, 0);
  });
}

// Scrolls the area to `top`, as the listener does, and lets the list follow.
export const scrollAreaTo = (area: Element, top: number) =>
  act(() => {
    area.scrollTop = top;
    area.dispatchEvent(new Event('scroll'));
  });
