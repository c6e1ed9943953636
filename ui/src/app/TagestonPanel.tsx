// The tone of the day and the concert-pitch choice. It only shows what the root view
// hands it and reports changes back; nothing here calls the program.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { formatGermanDate, formatHz1 } from '../format';
import { customHzOrDefault, parseTypedHz, type KammertonMode } from '../kammerton';
import type { TagestonInfo } from '../records';
import { palette, typefaces } from '../theme';
import { texts } from '../texts';
import { dotStyle, labelStyle, plainButton } from './switchLook';

type Props = {
  tageston: TagestonInfo | null;
  kammertonMode: KammertonMode;
  customHz: number;
  onModeChange: (mode: KammertonMode) => void;
  onCustomHzChange: (hz: number) => void;
};

const modeItems: { id: KammertonMode; label: string }[] = [
  { id: 'tageston', label: texts.modeTageston },
  { id: '432', label: texts.mode432 },
  { id: 'custom', label: texts.modeCustom },
];

// The field's text as the custom value: empty, 0 or no number gives the default.
const fieldHz = (text: string) => customHzOrDefault(parseTypedHz(text));

// The arrow keys step the field by 0.1 Hz within 400 to 460 Hz, as a number field
// steps; a typed value outside them is passed on as typed.
const STEP_HZ = 0.1;
const MIN_HZ = 400;
const MAX_HZ = 460;
const stepped = (hz: number, up: boolean) =>
  Math.min(MAX_HZ, Math.max(MIN_HZ, Math.round((hz + (up ? STEP_HZ : -STEP_HZ)) * 10) / 10));

function CustomHzField({ customHz, onCustomHzChange }: Pick<Props, 'customHz' | 'onCustomHzChange'>) {
  const field = useRef<HTMLInputElement>(null);
  // The field keeps what the listener types: it is rewritten only when the value comes
  // from elsewhere. Forcing the value back on every change would wipe a half-typed
  // "432." or a cleared field (both read as 432). A layout effect compares in the same
  // task as the render: a later effect would see keys typed since then, take the field
  // for out of date and wipe them.
  useLayoutEffect(() => {
    const input = field.current;
    if (input && fieldHz(input.value) !== customHz) input.value = String(customHz);
  }, [customHz]);
  // A text field, not a number field: WebKit's number field takes "440,5" as no value
  // at all and shows it all the same. Once the listener leaves a text that is no
  // number, the field shows the pitch in use instead.
  const showPitchInUse = (input: HTMLInputElement) => {
    const typed = parseTypedHz(input.value);
    if (!Number.isFinite(typed) || typed === 0) input.value = String(customHz);
  };
  return (
    <>
      <input
        ref={field}
        type="text"
        inputMode="decimal"
        role="spinbutton"
        aria-valuemin={MIN_HZ}
        aria-valuemax={MAX_HZ}
        aria-valuenow={customHz}
        defaultValue={String(customHz)}
        aria-label={texts.modeCustom}
        onInput={(event) => onCustomHzChange(fieldHz(event.currentTarget.value))}
        onChange={(event) => showPitchInUse(event.currentTarget)}
        onBlur={(event) => showPitchInUse(event.currentTarget)}
        onKeyDown={(event) => {
          if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
          event.preventDefault();
          const hz = stepped(fieldHz(event.currentTarget.value), event.key === 'ArrowUp');
          event.currentTarget.value = String(hz);
          onCustomHzChange(hz);
        }}
        style={{
          // Room for four digits and two decimals ("1000,25") without cutting them.
          width: '8ch',
          fontFamily: typefaces.mono,
          fontSize: '10px',
          color: palette.accent,
          textAlign: 'right',
          background: 'transparent',
          border: 'none',
          borderBottom: `1px solid ${palette.border}`,
          outline: 'none',
        }}
      />
      <span style={{ fontFamily: typefaces.mono, fontSize: '10px', color: palette.textDim }}>{texts.hz}</span>
    </>
  );
}

export function TagestonPanel({ tageston, kammertonMode, customHz, onModeChange, onCustomHzChange }: Props) {
  if (tageston === null || tageston.hz === 0) return null;
  const dateText = formatGermanDate(tageston.date);
  return (
    <section data-testid="tageston-panel" style={{ textAlign: 'center', margin: '14px 10px 10px' }}>
      <div style={{ padding: '6px 0 12px' }}>
        <div
          data-testid="tageston-date"
          style={{ fontSize: '14px', letterSpacing: '6px', textTransform: 'uppercase', color: palette.green }}
        >
          {texts.tagestonBefore + dateText}
        </div>
        <div style={{ marginTop: '6px' }}>
          <span data-testid="tageston-hz" style={{ fontSize: '28px', fontWeight: 200, fontFamily: typefaces.display, color: palette.text }}>
            {formatHz1(tageston.hz)}
          </span>{' '}
          <span style={{ fontSize: '22px', color: palette.textMuted }}>{texts.hz}</span>
        </div>
      </div>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          flexWrap: 'wrap',
          gap: '6px 10px',
          padding: '9px 4px',
          borderTop: `1px solid ${palette.border}`,
          background: kammertonMode === 'tageston' ? 'transparent' : 'rgba(42, 58, 46, 0.25)',
          transition: 'all 0.4s ease',
        }}
      >
        {modeItems.map(({ id, label }) => {
          const selected = id === kammertonMode;
          return (
            <button
              key={id}
              type="button"
              aria-pressed={selected}
              onClick={() => onModeChange(id)}
              style={{ ...plainButton, display: 'flex', alignItems: 'center', gap: '6px' }}
            >
              <span style={dotStyle(selected)} />
              <span style={labelStyle(selected)}>{label}</span>
            </button>
          );
        })}
        {kammertonMode !== 'tageston' && (
          // Divider, value and unit stay on one line when the row wraps in a narrow window.
          <span style={{ display: 'inline-flex', alignItems: 'center', gap: '6px' }}>
            <span style={{ width: '1px', height: '12px', background: palette.border }} />
            {kammertonMode === 'custom' ? (
              <CustomHzField customHz={customHz} onCustomHzChange={onCustomHzChange} />
            ) : (
              <span style={{ fontFamily: typefaces.mono, fontSize: '10px', color: palette.accent }}>
                {texts.fixed432}
              </span>
            )}
          </span>
        )}
      </div>
    </section>
  );
}
