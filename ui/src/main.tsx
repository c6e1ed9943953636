import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { invoke, registerCallback, unregisterCallback } from './bridge';
import { markStartup } from './startupMarks';

type Song = { artist: string; title: string };

// A first page: asks the program for the tone of the day, follows the now-playing event
// and shows both.
function FirstPage() {
  const [answer, setAnswer] = useState('…');
  const [song, setSong] = useState<Song | null>(null);
  useEffect(() => {
    invoke('get_tageston').then(
      (info) => {
        setAnswer(JSON.stringify(info));
        markStartup('firstAnswer');
      },
      (error: string) => setAnswer(error),
    );
    const handler = registerCallback((payload) => setSong(payload as Song));
    const subscription = invoke<number>('plugin:event|listen', { event: 'now-playing', handler });
    return () => {
      unregisterCallback(handler);
      subscription.then((eventId) => invoke('plugin:event|unlisten', { event: 'now-playing', eventId })).catch(() => {});
    };
  }, []);
  useEffect(() => {
    // Two frames after the first render the page has been painted.
    requestAnimationFrame(() => requestAnimationFrame(() => markStartup('firstPaint')));
  }, []);
  return (
    <main>
      <h1>Orvanta Lumirel</h1>
      <p id="tageston">{answer}</p>
      <p id="now-playing">{song ? `${song.artist} – ${song.title}` : ''}</p>
    </main>
  );
}

render(<FirstPage />, document.getElementById('root')!);
