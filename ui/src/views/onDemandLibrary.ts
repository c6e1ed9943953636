// The catalogue as the program answered it, kept for the whole page load: the catalogue
// is fetched once and survives tab switches. Set only by a successful fetch; an empty
// catalogue counts as loaded.

import type { OnDemandTrack } from '../records';
import { libraryTexts as t } from '../texts';

export const onDemandLibraryCache: { tracks: OnDemandTrack[] | null } = { tracks: null };

// Where a track is fetched from now. A queued record keeps the address of the catalogue
// it was queued from, and the station may since have moved (the demo station's port,
// say): the catalogue loaded now knows the track by its id.
export function currentDownloadUrl(track: OnDemandTrack): string {
  const listed = onDemandLibraryCache.tracks?.find((row) => row.track_id === track.track_id);
  return listed === undefined ? track.download_url : listed.download_url;
}

// The program's refusal of an address that is not on the radio server.
const ADDRESS_REFUSED = 'Track address refused: ';

// What the player bar shows for a play that failed: the failure as the program gave it,
// but for a track the radio server does not have, which says so in German.
export function catalogueFailureText(failure: string): string {
  return failure.startsWith(ADDRESS_REFUSED) ? t.trackNotOnServer : failure;
}
