// The look shared by the two toggles and the mode items: a dot, an upper-case label and,
// for the toggles, a value; lit while on or selected.

import type { JSX } from 'preact';
import { palette, typefaces } from '../theme';

type Style = JSX.CSSProperties;

const ease = 'all 0.4s ease';

export const plainButton: Style = {
  background: 'none',
  border: 'none',
  color: 'inherit',
  font: 'inherit',
  cursor: 'pointer',
};

export const dotStyle = (lit: boolean): Style => ({
  width: '5px',
  height: '5px',
  borderRadius: '50%',
  flexShrink: 0,
  background: lit ? palette.green : palette.textDim,
  boxShadow: lit ? '0 0 6px rgba(124, 168, 130, 0.4)' : 'none',
  transition: ease,
});

export const labelStyle = (lit: boolean): Style => ({
  fontFamily: typefaces.mono,
  fontSize: '10px',
  letterSpacing: '3px',
  textTransform: 'uppercase',
  // Keeps the label's double blank ("Stimmton  A4").
  whiteSpace: 'pre',
  color: lit ? palette.textMuted : palette.textDim,
  transition: ease,
});

export const valueStyle = (lit: boolean): Style => ({
  fontFamily: typefaces.mono,
  fontSize: '10px',
  textAlign: 'right',
  minWidth: '50px',
  color: lit ? palette.textMuted : palette.textDim,
  transition: ease,
});

export const toggleRowStyle = (on: boolean): Style => ({
  ...plainButton,
  width: '100%',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  gap: '10px',
  padding: '9px 16px',
  background: on ? 'rgba(42, 58, 46, 0.25)' : 'transparent',
  transition: ease,
});
