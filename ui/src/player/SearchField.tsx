// The search field of a library view; the view owns the text.

import { palette, typefaces } from '../theme';
import { libraryTexts as t } from '../texts';

export function SearchField({ value, onInput }: { value: string; onInput: (text: string) => void }) {
  return (
    <input
      type="search"
      data-testid="search"
      aria-label={t.searchPlaceholder}
      placeholder={t.searchPlaceholder}
      value={value}
      onInput={(event) => onInput(event.currentTarget.value)}
      style={{
        flex: '1 1 auto',
        minWidth: 0,
        padding: '8px 12px',
        fontSize: '15px',
        fontFamily: typefaces.ui,
        color: palette.text,
        background: palette.surface,
        border: `1px solid ${palette.border}`,
        borderRadius: '4px',
        outline: 'none',
      }}
    />
  );
}
