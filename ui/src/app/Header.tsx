// The product's name above the panels.

import { palette } from '../theme';
import { texts } from '../texts';

export function Header() {
  return (
    <header style={{ textAlign: 'center', padding: '26px 0 4px' }}>
      <div style={{ fontSize: '22px', letterSpacing: '8px', textTransform: 'uppercase', color: palette.green }}>
        {texts.headerTop}
      </div>
      <div
        style={{
          // Sized to the word, so the whole gradient falls on its glyphs.
          display: 'inline-block',
          fontSize: '34px',
          fontWeight: 300,
          letterSpacing: '3px',
          background: `linear-gradient(135deg, ${palette.greenLight}, ${palette.text}, ${palette.accent})`,
          WebkitBackgroundClip: 'text',
          backgroundClip: 'text',
          WebkitTextFillColor: 'transparent',
          color: 'transparent',
        }}
      >
        {texts.headerBottom}
      </div>
    </header>
  );
}
