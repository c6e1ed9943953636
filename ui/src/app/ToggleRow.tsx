// One switch row: a dot, its label and its value; a press is handed to the owner.

import { dotStyle, labelStyle, toggleRowStyle, valueStyle } from './switchLook';

type Props = { label: string; value: string; on: boolean; onPress: () => void };

export function ToggleRow({ label, value, on, onPress }: Props) {
  return (
    <button type="button" style={toggleRowStyle(on)} aria-pressed={on} onClick={onPress}>
      <span style={dotStyle(on)} />
      <span style={labelStyle(on)}>{label}</span>
      <span style={valueStyle(on)}>{value}</span>
    </button>
  );
}
