import { render } from 'preact';
import { PlayerApp } from './app/PlayerApp';
import './fonts.css';

render(<PlayerApp />, document.getElementById('root')!);
