// A position as minutes:seconds. Minutes are not wrapped into hours (75:00), so long
// tracks stay comparable at a glance.
export function formatTime(ms: number | null | undefined): string {
  if (!ms) return '0:00';
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}
