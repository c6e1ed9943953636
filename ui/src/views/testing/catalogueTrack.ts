// A catalogue record for the views' tests: every field the station sends, the text
// fields named after `id`.

import type { OnDemandTrack } from '../../records';

export const catalogueTrack = (id: string, extra: Partial<OnDemandTrack> = {}): OnDemandTrack => ({
  track_id: id,
  download_url: `https://radio.test/files/${id}`,
  art: '',
  artist: `Artist ${id}`,
  title: `Title ${id}`,
  album: '',
  genre: '',
  label: null,
  year: null,
  source: null,
  ...extra,
});
