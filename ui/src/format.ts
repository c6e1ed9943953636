// Text forms of the numbers and dates the page shows.

// 2026-03-14 → 14.03.2026; nothing for an empty date.
export function formatGermanDate(date: string): string {
  if (date === '') return '';
  return date.split('-').reverse().join('.');
}

// A pitch with one decimal (432 → "432.0").
export const formatHz1 = (hz: number): string => hz.toFixed(1);

// The Schumann frequency with two decimals (7.83 → "7.83").
export const formatHz2 = (hz: number): string => hz.toFixed(2);

// Today's date in UTC as the program writes it: four-digit year, month, day.
export function utcDateText(now: Date): string {
  const pad = (n: number, width: number) => String(n).padStart(width, '0');
  return `${pad(now.getUTCFullYear(), 4)}-${pad(now.getUTCMonth() + 1, 2)}-${pad(now.getUTCDate(), 2)}`;
}
