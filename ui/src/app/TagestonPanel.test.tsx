import { fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { describe, expect, it, vi } from 'vitest';
import type { KammertonMode } from '../kammerton';
import type { TagestonInfo } from '../records';
import { TagestonPanel } from './TagestonPanel';

const info = (hz: number, date = '2026-03-14'): TagestonInfo => ({ hz, cents_from_base: 0, date });

function panel(tageston: TagestonInfo | null, mode: KammertonMode = 'tageston', customHz = 432) {
  const onModeChange = vi.fn();
  const onCustomHzChange = vi.fn();
  const view = render(
    <TagestonPanel
      tageston={tageston}
      kammertonMode={mode}
      customHz={customHz}
      onModeChange={onModeChange}
      onCustomHzChange={onCustomHzChange}
    />,
  );
  return { ...view, onModeChange, onCustomHzChange };
}

// The panel under a parent that keeps the custom value, as the root view does.
function Owned({ initial, seen }: { initial: number; seen: number[] }) {
  const [hz, setHz] = useState(initial);
  return (
    <>
      <TagestonPanel
        tageston={info(431)}
        kammertonMode="custom"
        customHz={hz}
        onModeChange={() => {}}
        onCustomHzChange={(v) => {
          seen.push(v);
          setHz(v);
        }}
      />
      <button type="button" onClick={() => setHz(450)}>
        elsewhere
      </button>
    </>
  );
}

describe('TagestonPanel', () => {
  it.each([
    ['before the tone of the day is known', null],
    ['for a tone of 0 Hz', info(0)],
  ])('shows nothing %s', (_name, tageston) => {
    expect(panel(tageston).container.innerHTML).toBe('');
  });

  it.each([
    ['2026-12-31', 428.66, 'Tageston 31.12.2026', '428.7'],
    ['2026-03-14', 432, 'Tageston 14.03.2026', '432.0'],
    ['', 415.3, 'Tageston ', '415.3'],
  ])('shows %j at %d Hz', (date, hz, line, number) => {
    const { container } = panel(info(hz, date));
    expect(container.textContent).toContain(`${line}${number} Hz`);
  });

  it.each([
    ['tageston', null, false],
    ['432', '432.0 Hz', false],
    ['custom', null, true],
  ] as const)('in mode %s shows the fixed value %j and the field: %s', (mode, fixed, field) => {
    const { container } = panel(info(431), mode, 440);
    expect(container.textContent!.includes('432.0 Hz')).toBe(fixed !== null);
    const input = screen.queryByRole('spinbutton') as HTMLInputElement | null;
    expect(input !== null).toBe(field);
    if (input) {
      expect([input.value, input.getAttribute('aria-valuemin'), input.getAttribute('aria-valuemax')]).toEqual([
        '440',
        '400',
        '460',
      ]);
    }
    const selected = screen.getAllByRole('button', { pressed: true });
    expect(selected.map((b) => b.textContent)).toEqual([{ tageston: 'Tageston', '432': '432 Hz', custom: 'Eigener Wert' }[mode]]);
  });

  it('reports a click on each item, the selected one too', () => {
    const { onModeChange } = panel(info(431), '432');
    for (const label of ['Tageston', '432 Hz', 'Eigener Wert']) fireEvent.click(screen.getByText(label));
    expect(onModeChange.mock.calls).toEqual([['tageston'], ['432'], ['custom']]);
  });

  it('hands on every change of the field at once, as typed, and 432 for an empty field or 0', () => {
    const seen: number[] = [];
    render(<Owned initial={440} seen={seen} />);
    const input = screen.getByRole('spinbutton') as HTMLInputElement;
    for (const typed of ['', '4', '44', '440', '0', '470', '432.5']) fireEvent.input(input, { target: { value: typed } });
    expect(seen).toEqual([432, 4, 44, 440, 432, 470, 432.5]);
  });

  it('takes the German comma, and a text that is no number as 432, which it shows once left', () => {
    const seen: number[] = [];
    render(<Owned initial={440} seen={seen} />);
    const input = screen.getByRole('spinbutton') as HTMLInputElement;
    for (const typed of ['440,5', '440,', ',5', ' 441.25 ', '-5', 'abc', '44o', '1.234,5', '4,4,0']) {
      fireEvent.input(input, { target: { value: typed } });
    }
    // A value outside the field's steps, a negative one too, is passed on as typed.
    expect(seen).toEqual([440.5, 440, 0.5, 441.25, -5, 432, 432, 432, 432]);
    // While typed the text stays; left, the field shows the pitch in use.
    expect(input.value).toBe('4,4,0');
    fireEvent.blur(input);
    expect(input.value).toBe('432');
    fireEvent.input(input, { target: { value: '438,5' } });
    fireEvent.blur(input);
    expect([input.value, seen.at(-1)]).toEqual(['438,5', 438.5]);
  });

  it('steps by 0.1 Hz within 400 to 460 Hz with the arrow keys', () => {
    const seen: number[] = [];
    render(<Owned initial={459.95} seen={seen} />);
    const input = screen.getByRole('spinbutton') as HTMLInputElement;
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.input(input, { target: { value: '300' } });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(seen).toEqual([460, 460, 459.9, 300, 400]);
    expect(input.value).toBe('400');
  });

  it('keeps a cleared field empty, and shows a value set elsewhere', () => {
    render(<Owned initial={440} seen={[]} />);
    const input = screen.getByRole('spinbutton') as HTMLInputElement;
    fireEvent.input(input, { target: { value: '' } });
    expect(input.value).toBe('');
    fireEvent.click(screen.getByText('elsewhere'));
    expect(input.value).toBe('450');
  });
});
