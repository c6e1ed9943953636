// The page's one tooltip, for every element that carries `data-tooltip`: shown a moment
// after the pointer comes onto such an element, below it (above where the window ends
// first), and moved left or right as far as it must to lie whole inside the window. The
// web view's own tooltips of `title` texts stood cut off at the window's right edge,
// over the last column of the lists. One element for the whole page: a list of
// thousands of rows carries no more than an attribute per row.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { palette, typefaces } from '../theme';

// As long as the pointer rests before the tooltip shows; a pointer passing over a list
// shows none.
export const TOOLTIP_DELAY_MS = 500;
// Kept free between the tooltip and the window's edges, and between it and its element.
const MARGIN_PX = 4;
const GAP_PX = 6;

type Shown = { text: string; anchor: DOMRect };

// Where a box of `width` × `height` goes for an element at `anchor` in a window of
// `viewWidth` × `viewHeight`: centred below the element, inside the window.
export function tooltipPlace(anchor: DOMRect, width: number, height: number, viewWidth: number, viewHeight: number) {
  const centred = anchor.left + anchor.width / 2 - width / 2;
  const left = Math.max(MARGIN_PX, Math.min(centred, viewWidth - width - MARGIN_PX));
  const below = anchor.bottom + GAP_PX;
  const top = below + height + MARGIN_PX <= viewHeight ? below : Math.max(MARGIN_PX, anchor.top - GAP_PX - height);
  return { left, top };
}

export function Tooltip() {
  const [shown, setShown] = useState<Shown | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let over: Element | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const hide = () => {
      clearTimeout(timer);
      over = null;
      setShown(null);
    };
    const onOver = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target.closest('[data-tooltip]') : null;
      if (target === over) return;
      hide();
      if (target === null) return;
      over = target;
      timer = setTimeout(() => {
        const text = target.getAttribute('data-tooltip');
        if (over === target && text && target.isConnected) setShown({ text, anchor: target.getBoundingClientRect() });
      }, TOOLTIP_DELAY_MS);
    };
    // A press, a scroll or the pointer leaving the window moves the element away from
    // under the tooltip.
    const onOut = (event: MouseEvent) => {
      if (event.relatedTarget === null) hide();
    };
    document.addEventListener('mouseover', onOver);
    document.addEventListener('mouseout', onOut);
    document.addEventListener('mousedown', hide, true);
    document.addEventListener('scroll', hide, true);
    return () => {
      hide();
      document.removeEventListener('mouseover', onOver);
      document.removeEventListener('mouseout', onOut);
      document.removeEventListener('mousedown', hide, true);
      document.removeEventListener('scroll', hide, true);
    };
  }, []);

  // Placed once its size is known, before it is painted.
  useLayoutEffect(() => {
    const element = box.current;
    if (shown === null || element === null) return;
    const { width, height } = element.getBoundingClientRect();
    const { left, top } = tooltipPlace(shown.anchor, width, height, window.innerWidth, window.innerHeight);
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    element.style.visibility = 'visible';
  }, [shown]);

  if (shown === null) return null;
  return (
    <div
      ref={box}
      role="tooltip"
      data-testid="tooltip"
      style={{
        position: 'fixed',
        left: 0,
        top: 0,
        visibility: 'hidden',
        maxWidth: `calc(100vw - ${2 * MARGIN_PX}px)`,
        padding: '3px 8px',
        whiteSpace: 'nowrap',
        overflow: 'hidden',
        textOverflow: 'ellipsis',
        fontSize: '12px',
        fontFamily: typefaces.ui,
        color: palette.text,
        background: palette.surface,
        border: `1px solid ${palette.border}`,
        borderRadius: '3px',
        pointerEvents: 'none',
        zIndex: 1000,
      }}
    >
      {shown.text}
    </div>
  );
}
