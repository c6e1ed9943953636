// The own-music view (tab "dateien"); a placeholder until the own-music view is built.

export function LocalMusicView(_props: { effectiveHz: number | null }) {
  return <section data-view="dateien" style={{ padding: '32px' }} />;
}
