import { render } from 'preact';
import { PlayerApp } from './app/PlayerApp';
import { markStartup } from './startupMarks';
import './fonts.css';

render(<PlayerApp />, document.getElementById('root')!);
// Two frames after the first render the page has been painted.
requestAnimationFrame(() => requestAnimationFrame(() => markStartup('firstPaint')));
