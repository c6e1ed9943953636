// The catalogue as the program answered it, kept for the whole page load: the catalogue
// is fetched once and survives tab switches. Set only by a successful fetch; an empty
// catalogue counts as loaded.

import type { OnDemandTrack } from '../records';

export const onDemandLibraryCache: { tracks: OnDemandTrack[] | null } = { tracks: null };
