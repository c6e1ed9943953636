// The root view: the header panels, the tab bar and the view of the selected tab, and the
// concert-pitch choice the rest of the page reads.

import { useEffect, useState } from 'preact/hooks';
import { getTageston } from '../commands';
import { utcDateText } from '../format';
import { customHzOrDefault, customHzText, effectiveHz, readCustomHz, readMode, type KammertonMode } from '../kammerton';
import { isFiniteNumber, isPlainObject, type TagestonInfo } from '../records';
import { listenForPlaybackFailures } from '../player/playbackFailures';
import { markStartup } from '../startupMarks';
import { listenForStreamStops } from '../stores/liveStream';
import { readStored, storageKeys, writeStored } from '../storage';
import { palette, typefaces } from '../theme';
import { LiveStreamView } from '../views/LiveStreamView';
import { LocalMusicView } from '../views/LocalMusicView';
import { OnDemandView } from '../views/OnDemandView';
import { Footer } from './Footer';
import { Header } from './Header';
import { SchumannToggle } from './SchumannToggle';
import { StimmtonToggle } from './StimmtonToggle';
import { TabBar, type TabId } from './TabBar';
import { TagestonPanel } from './TagestonPanel';
import { Tooltip } from './Tooltip';
import { UpdateBanner } from './UpdateBanner';

const BASE_HZ = 428.7;

// What the page goes on with when the tone of the day cannot be had.
export const fallbackTageston = (now: Date): TagestonInfo => ({ hz: BASE_HZ, cents_from_base: 0, date: utcDateText(now) });

// An answer without a finite pitch would break the panel's number; it counts as a failure.
function usableTageston(answer: unknown): TagestonInfo | null {
  if (!isPlainObject(answer) || !isFiniteNumber(answer.hz)) return null;
  return { ...(answer as TagestonInfo), date: typeof answer.date === 'string' ? answer.date : '' };
}

export function PlayerApp() {
  const [tab, setTab] = useState<TabId>('stream');
  const [tageston, setTageston] = useState<TagestonInfo | null>(null);
  const [kammertonMode, setKammertonMode] = useState(() => readMode(readStored(storageKeys.kammertonMode)));
  const [customHz, setCustomHz] = useState(() => readCustomHz(readStored(storageKeys.kammertonCustom)));

  // A playback ended by its sound device, and a live stream stopped by the program, are
  // told through events, whichever view is shown.
  useEffect(() => {
    let live = true;
    const ends: (() => void)[] = [];
    for (const subscribe of [listenForPlaybackFailures, listenForStreamStops]) {
      void subscribe().then((unlisten) => {
        if (unlisten === null) return;
        if (live) ends.push(unlisten);
        else unlisten();
      });
    }
    return () => {
      live = false;
      for (const end of ends) end();
    };
  }, []);

  useEffect(() => {
    getTageston().then(
      (answer) => setTageston(usableTageston(answer) ?? fallbackTageston(new Date())),
      () => setTageston(fallbackTageston(new Date())),
    );
  }, []);

  // Two frames after the panel first shows the tone of the day, it has been painted.
  useEffect(() => {
    if (tageston !== null) requestAnimationFrame(() => requestAnimationFrame(() => markStartup('tagestonShown')));
  }, [tageston !== null]);

  const onModeChange = (mode: KammertonMode) => {
    setKammertonMode(mode);
    writeStored(storageKeys.kammertonMode, mode);
  };
  const onCustomHzChange = (hz: number) => {
    const value = customHzOrDefault(hz);
    setCustomHz(value);
    writeStored(storageKeys.kammertonCustom, customHzText(value));
  };

  const hz = effectiveHz(tageston, kammertonMode, customHz);

  return (
    // The page is as high as the window: the panels above keep their height, the view
    // below gets the rest (a library view scrolls its list in it), so the header never
    // leaves the window. Only a window lower than the panels scrolls the page.
    <div
      style={{
        height: '100vh',
        display: 'flex',
        flexDirection: 'column',
        overflowY: 'auto',
        paddingBottom: '48px',
        background: palette.bgGradient,
        color: palette.text,
        fontFamily: typefaces.display,
      }}
    >
      <div style={{ flexShrink: 0 }}>
        <UpdateBanner />
        <Header />
        <TagestonPanel
          tageston={tageston}
          kammertonMode={kammertonMode}
          customHz={customHz}
          onModeChange={onModeChange}
          onCustomHzChange={onCustomHzChange}
        />
        <SchumannToggle />
        <StimmtonToggle effectiveHz={hz} />
        <TabBar active={tab} onSelect={setTab} />
      </div>
      <div style={{ flex: '1 1 auto', minHeight: 0, display: 'flex', flexDirection: 'column' }}>
        {tab === 'stream' && <LiveStreamView />}
        {tab === 'mediathek' && <OnDemandView effectiveHz={hz} />}
        {tab === 'dateien' && <LocalMusicView effectiveHz={hz} />}
      </div>
      <Footer />
      <Tooltip />
    </div>
  );
}
