// The catalogue view (tab "mediathek"); a placeholder until the catalogue is built.

export function OnDemandView(_props: { effectiveHz: number | null }) {
  return <section data-view="mediathek" style={{ padding: '32px' }} />;
}
