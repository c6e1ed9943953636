// The page's own texts, exactly as the listener sees them. Upper-case display is done by
// styling, so the texts keep their written case.

export const texts = {
  headerTop: 'Orvanta',
  headerBottom: 'Lumirel',
  footer: 'The Orvanta Radio Network',

  updateBefore: 'Update ',
  updateAfter: ' verfügbar',
  updateInstall: 'Aktualisieren',
  updateDismiss: '✕',
  updateDownloading: 'Wird heruntergeladen...',
  updateRestarting: 'Neustart...',
  updateFailedLog: 'Update failed:',

  tagestonBefore: 'Tageston ',
  hz: 'Hz',
  modeTageston: 'Tageston',
  mode432: '432 Hz',
  modeCustom: 'Eigener Wert',
  fixed432: '432.0 Hz',

  schumann: 'Schumann Generator',
  stimmton: 'Stimmton  A4',
  // The program's refusal of a pitch the tone cannot sound, shown as it comes.
  stimmtonPitchRefused: 'Invalid Stimmton pitch',
  switchOff: '—',
  hzSuffix: ' Hz',

  tabStream: 'Live Stream',
  tabMediathek: 'Mediathek',
  tabDateien: 'Eigene Musik',

  liveLine: 'Gestimmt nach dem Klang des Tages',
  liveReady: 'Bereit',
  liveConnecting: 'Verbinde...',
  liveConnected: 'Verbunden',
  liveErrorBefore: 'Fehler: ',
  livePlay: '▶',
  livePause: '❚❚',
  liveFromServer: 'Fertig gestimmt vom Server',
  nowPlayingFailedLog: 'Now playing:',
  playbackFailuresLog: 'Playback failures:',
  eventNotJsonLog: 'Event payload is not JSON:',
  streamStopsLog: 'Stream stops:',
} as const;

// The catalogue and own-music views with their player bar, queue list and menu.
export const libraryTexts = {
  searchPlaceholder: 'Suche...',
  queueToggle: '☰',
  unknownHz: '...',
  separator: ' · ',
  add: '+',
  addTooltip: 'Zur Warteschlange',

  catalogueCounter: (shown: number, hz: string) => `${shown} Titel · 428.7 → ${hz} Hz`,
  queueCounter: (n: number) => `Warteschlange · ${n} Titel`,
  catalogueLoading: 'Lade Mediathek...',
  catalogueFailed: (failure: string) => `Fehler: ${failure}`,
  trackNotOnServer: 'Dieser Titel liegt nicht auf dem Radioserver und kann nicht gespielt werden',

  menuPlayNow: 'Jetzt abspielen',
  menuPlayNext: 'Als nächstes',
  menuAddToQueue: 'Zur Warteschlange',

  prev: '⏮',
  stop: '■',
  next: '⏭',
  timeSeparator: ' / ',

  queueEmpty: 'Warteschlange ist leer',
  queueCurrent: '▶',
  queueRemove: '✕',
  queueClear: 'Warteschlange leeren',

  folderButton: 'Ordner',
  folderScanning: '...',
  folderDialogTitle: 'Musikordner wählen',
  filesCounter: (shown: number, hz: string) => `${shown} ${shown === 1 ? 'Datei' : 'Dateien'} · Ziel: ${hz} Hz`,
  analyzeAll: 'Alle analysieren',
  analyze: 'Analyse',
  analyzing: '...',
  lossy: 'LOSSY',
  notAnalyzed: 'Nicht analysiert',
  statusAnalyzing: 'Analysiere...',
  statusAnalyzingOf: (at: number, of: number) => `Analysiere ${at}/${of}...`,
  // Files that failed are counted apart: their rows say why.
  statusAnalyzed: (count: number, failed: number) => (failed === 0 ? `${count} analysiert` : `${count} analysiert, ${failed} fehlgeschlagen`),
  analysisFailed: (reason: string) => `Analyse fehlgeschlagen: ${reason}`,
  // The program answered an analysis that names no pitch.
  analysisWithoutPitch: 'Kein Kammerton ermittelt',
  // The bar's second line while the current file sounds as recorded.
  playingUnretuned: 'Ohne Umstimmung (keine Analyse)',
  // Beside the counter once the analysis cache has had to give up its oldest entries.
  analysesNotKept: 'Speicher voll: ältere Analysen werden nicht behalten',
  pitchSubtitle: (sourceHz: string, targetHz: string) => `${sourceHz} Hz → ${targetHz} Hz`,
  // After the bar's pitch line, when the chosen pitch is not the one the file plays at.
  fromNextStart: (targetHz: string) => ` · ${targetHz} Hz ab nächstem Start`,
  analysisLine: (hz: string, tuning: string, percent: number) => `${hz} Hz · ${tuning} · ${percent}%`,

  scanFailedLog: 'Scan:',
  folderDialogFailedLog: 'Folder dialog:',
  analyzeFailedLog: 'Analyze:',
  localPlayFailedLog: 'Local play:',
} as const;
