import { render } from 'preact';
import { PlayerApp } from './app/PlayerApp';
import { markStartup } from './startupMarks';
import { switchOnWhenLoaded } from './webFontSheet';
import './fonts.css';

switchOnWhenLoaded(document.querySelector<HTMLLinkElement>('link[data-web-fonts]'));
render(<PlayerApp />, document.getElementById('root')!);
// Two frames after the first render the page has been painted.
requestAnimationFrame(() => requestAnimationFrame(() => markStartup('firstPaint')));
