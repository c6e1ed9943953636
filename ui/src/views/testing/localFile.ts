import type { LocalTrack } from '../../records';

// A lossless file of the folder /music as the scan lists it, not analysed yet.
export const localFile = (name: string, extra: Partial<LocalTrack> = {}): LocalTrack => ({
  path: `/music/${name}.flac`,
  filename: name,
  extension: 'flac',
  is_lossless: true,
  is_lossy_warning: false,
  kammerton: null,
  ...extra,
});
