// One switch row: a dot, its label and its value; a press is handed to the owner. An
// alert stands in place of the value, in the danger colour.

import { palette } from '../theme';
import { dotStyle, labelStyle, toggleRowStyle, valueStyle } from './switchLook';

type Props = { label: string; value: string; on: boolean; onPress: () => void; alert?: string | null };

export function ToggleRow({ label, value, on, onPress, alert = null }: Props) {
  return (
    <button type="button" style={toggleRowStyle(on)} aria-pressed={on} onClick={onPress}>
      <span style={dotStyle(on)} />
      <span style={labelStyle(on)}>{label}</span>
      {alert === null ? (
        <span style={valueStyle(on)}>{value}</span>
      ) : (
        <span role="alert" style={{ ...valueStyle(on), color: palette.danger }}>
          {alert}
        </span>
      )}
    </button>
  );
}
