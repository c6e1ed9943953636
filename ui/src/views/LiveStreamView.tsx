// The live stream: start and stop, and the song on air from the "now-playing" event.
// What it shows is the page's record of the stream (stores/liveStream), which outlives
// the view: shown again over a stream that plays on, it shows it playing, with its stop.

import { useEffect } from 'preact/hooks';
import { useValue } from '../player/valueStore';
import { isSongData } from '../records';
import { liveStream } from '../stores/liveStream';
import { palette, typefaces } from '../theme';
import { texts } from '../texts';

export function LiveStreamView() {
  const { phase, status, song } = useValue(liveStream.state);
  // ❚❚ stands from the start's answer until the stop's.
  const playing = phase === 'playing' || phase === 'stopping';

  useEffect(() => {
    let shown = true;
    let unlisten: (() => void) | null = null;
    import('../shell/event')
      .then(({ listen }) =>
        listen<unknown>('now-playing', (payload) => {
          if (shown && isSongData(payload)) liveStream.songOnAir(payload);
        }),
      )
      .then((end) => {
        // Confirmed only after the view was left: end it at once.
        if (shown) unlisten = end;
        else end();
      })
      .catch((error) => console.error(texts.nowPlayingFailedLog, error));
    // The songs of a stream that played on while the view was not shown went unheard.
    if (liveStream.state.get().phase === 'playing') void liveStream.askForSong();
    return () => {
      shown = false;
      unlisten?.();
    };
  }, []);

  return (
    <section data-view="stream" style={{ padding: '32px', textAlign: 'center', display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
      <p
        style={{
          fontSize: '18px',
          fontStyle: 'italic',
          fontFamily: typefaces.display,
          color: palette.textMuted,
          marginBottom: '28px',
        }}
      >
        {texts.liveLine}
      </p>
      <p role="status" style={{ fontSize: '15px', color: palette.green, letterSpacing: '2px', marginBottom: '20px' }}>
        {status}
      </p>
      <button
        type="button"
        data-testid="live-button"
        onClick={liveStream.press}
        style={{
          width: '88px',
          height: '88px',
          borderRadius: '50%',
          border: `2px solid ${playing ? palette.greenLight : palette.green}`,
          background: playing ? palette.greenDark : 'transparent',
          boxShadow: playing ? '0 0 30px rgba(124, 168, 130, 0.15)' : 'none',
          color: palette.greenLight,
          fontSize: '30px',
          cursor: 'pointer',
          transition: 'all 0.3s ease',
        }}
      >
        {playing ? texts.livePause : texts.livePlay}
      </button>
      <div style={{ marginTop: '28px' }}>
        {playing && song ? (
          <>
            <div data-testid="song-title" style={{ fontSize: '19px', color: palette.text, fontFamily: typefaces.ui }}>
              {song.title}
            </div>
            <div data-testid="song-artist" style={{ fontSize: '16px', color: palette.textMuted, marginTop: '4px' }}>
              {song.artist}
            </div>
          </>
        ) : (
          <div data-testid="from-server" style={{ fontSize: '14px', color: palette.textDim, fontFamily: typefaces.mono }}>
            {texts.liveFromServer}
          </div>
        )}
      </div>
    </section>
  );
}
