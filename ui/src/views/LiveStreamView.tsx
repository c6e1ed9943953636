// The live stream: start and stop, and the song on air from the "now-playing" event.
// Everything here is fresh each time the view is shown; leaving it stops nothing.

import { useEffect, useRef, useState } from 'preact/hooks';
import { getNowPlaying, playStream, stopStream } from '../commands';
import { onStreamFailure } from '../player/playbackFailures';
import { isSongData, type SongData } from '../records';
import { palette, typefaces } from '../theme';
import { texts } from '../texts';

export function LiveStreamView() {
  const [playing, setPlaying] = useState(false);
  const [status, setStatus] = useState<string>(texts.liveReady);
  const [song, setSong] = useState<SongData | null>(null);
  // Presses are numbered; only the answers to the latest one may change what is shown.
  const lastPress = useRef(0);
  const shown = useRef(true);
  // What the latest press has brought about so far. A device lost while the stream
  // plays ends it: shown as a failed start is. One lost while ▶ still waits for its
  // answer is the stream that answer starts (the program tells nothing of a stream it
  // was told to stop), so the answer then shows the failure.
  const phase = useRef<'idle' | 'connecting' | 'playing' | 'stopping'>('idle');
  const lostWhileConnecting = useRef<string | null>(null);
  const showFailure = (text: string) => {
    phase.current = 'idle';
    setStatus(texts.liveErrorBefore + text);
    setPlaying(false);
    setSong(null);
  };

  useEffect(() => {
    shown.current = true;
    let unlisten: (() => void) | null = null;
    import('../shell/event')
      .then(({ listen }) =>
        listen<unknown>('now-playing', (payload) => {
          if (shown.current && isSongData(payload)) setSong(payload);
        }),
      )
      .then((end) => {
        // Confirmed only after the view was left: end it at once.
        if (shown.current) unlisten = end;
        else end();
      })
      .catch((error) => console.error(texts.nowPlayingFailedLog, error));
    const endFailures = onStreamFailure((text) => {
      if (phase.current === 'playing') showFailure(text);
      else if (phase.current === 'connecting') lostWhileConnecting.current = text;
    });
    return () => {
      shown.current = false;
      unlisten?.();
      endFailures();
    };
  }, []);

  const press = async () => {
    const mine = ++lastPress.current;
    const isLatest = () => shown.current && lastPress.current === mine;
    if (!playing) {
      phase.current = 'connecting';
      lostWhileConnecting.current = null;
      setStatus(texts.liveConnecting);
      try {
        await playStream();
      } catch (error) {
        if (isLatest()) {
          phase.current = 'idle';
          setStatus(texts.liveErrorBefore + String(error));
          setPlaying(false);
        }
        return;
      }
      if (!isLatest()) return;
      if (lostWhileConnecting.current !== null) {
        showFailure(lostWhileConnecting.current);
        return;
      }
      phase.current = 'playing';
      setPlaying(true);
      setStatus(texts.liveConnected);
      try {
        const current = await getNowPlaying();
        if (isLatest() && isSongData(current)) setSong(current);
      } catch {
        // The song comes with the next event.
      }
    } else {
      phase.current = 'stopping';
      try {
        await stopStream();
      } catch (error) {
        console.error(error);
      }
      if (!isLatest()) return;
      phase.current = 'idle';
      setPlaying(false);
      setStatus(texts.liveReady);
      setSong(null);
    }
  };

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
        onClick={press}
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
