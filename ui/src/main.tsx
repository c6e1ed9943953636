import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { invoke } from './bridge';

// A first page: asks the program for the tone of the day and shows the answer.
function FirstPage() {
  const [answer, setAnswer] = useState('…');
  useEffect(() => {
    invoke('get_tageston').then(
      (info) => setAnswer(JSON.stringify(info)),
      (error: string) => setAnswer(error),
    );
  }, []);
  return (
    <main>
      <h1>Orvanta Lumirel</h1>
      <p id="tageston">{answer}</p>
    </main>
  );
}

render(<FirstPage />, document.getElementById('root')!);
