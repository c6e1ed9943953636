// The page's colour table and font stacks; every component styles itself from these.

export const palette = {
  bg: '#0a0c0f',
  bgGradient: 'linear-gradient(160deg, #0a0c0f 0%, #0f1a12 30%, #0a1520 70%, #0c0a14 100%)',
  text: '#e8e2d6',
  textMuted: '#b0a898',
  textDim: '#7a7268',
  green: '#7ca882',
  greenDark: '#2a3a2e',
  greenLight: '#a8d4a8',
  accent: '#d4b888',
  border: '#2a3a2e',
  surface: 'rgba(20, 36, 24, 0.6)',
  danger: '#c87040',
} as const;

export const typefaces = {
  display: "'Cormorant Garamond', 'Palatino', 'Georgia', serif",
  mono: "'JetBrains Mono', 'Fira Code', monospace",
  ui: "'Cormorant Garamond', serif",
} as const;
