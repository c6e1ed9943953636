// The network's name, fixed over the bottom edge of the window.

import { palette } from '../theme';
import { texts } from '../texts';

export function Footer() {
  return (
    <footer
      style={{
        position: 'fixed',
        left: 0,
        right: 0,
        bottom: 0,
        padding: '18px 0 10px',
        textAlign: 'center',
        fontSize: '11px',
        letterSpacing: '5px',
        textTransform: 'uppercase',
        color: palette.textDim,
        background: 'linear-gradient(to bottom, transparent, rgba(10,12,15,0.95))',
        // It lies over the content; clicks go through to what is underneath.
        pointerEvents: 'none',
      }}
    >
      {texts.footer}
    </footer>
  );
}
