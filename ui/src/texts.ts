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
} as const;
