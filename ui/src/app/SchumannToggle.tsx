// The Schumann switch. The back end starts with its switch off, so a stored "on" is
// brought over at mount; while on, the pulse frequency is read every 2000 ms.

import { useEffect, useState } from 'preact/hooks';
import { getSchumannHz, toggleSchumann } from '../commands';
import { formatHz2 } from '../format';
import { isFiniteNumber } from '../records';
import { readStored, storageKeys, writeStored } from '../storage';
import { texts } from '../texts';
import { ToggleRow } from './ToggleRow';

const POLL_MS = 2000;
const FIRST_SHOWN_HZ = 7.83;

export function SchumannToggle() {
  const [on, setOn] = useState(() => readStored(storageKeys.schumann) === 'on');
  const [shownHz, setShownHz] = useState(FIRST_SHOWN_HZ);

  const showReading = (hz: unknown) => {
    // 0 means nothing has been mixed yet; keep the last reading.
    if (isFiniteNumber(hz) && hz > 0) setShownHz(hz);
  };

  useEffect(() => {
    if (!on) return;
    // One toggle turns an off switch on; an answer of false means it was on already and
    // the first toggle turned it off.
    toggleSchumann()
      .then((state) => (state === false ? toggleSchumann() : state))
      .catch(() => {});
  }, []);

  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => getSchumannHz().then(showReading, () => {}), POLL_MS);
    return () => clearInterval(timer);
  }, [on]);

  const press = () => {
    toggleSchumann().then(
      (state) => {
        const nowOn = state === true;
        setOn(nowOn);
        writeStored(storageKeys.schumann, nowOn ? 'on' : 'off');
        if (nowOn) getSchumannHz().then(showReading, () => {});
      },
      () => {},
    );
  };

  return (
    <ToggleRow
      label={texts.schumann}
      value={on ? formatHz2(shownHz) + texts.hzSuffix : texts.switchOff}
      on={on}
      onPress={press}
    />
  );
}
