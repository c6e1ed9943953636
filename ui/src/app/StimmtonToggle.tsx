// The tuning tone at the chosen A4. The switch shows what the last completed call did:
// a start that succeeded turns it on, a stop that succeeded turns it off, so quick
// presses never leave it off while a tone sounds.

import { useState } from 'preact/hooks';
import { startStimmton, stopStimmton } from '../commands';
import { formatHz1 } from '../format';
import { texts } from '../texts';
import { ToggleRow } from './ToggleRow';

export function StimmtonToggle({ effectiveHz }: { effectiveHz: number | null }) {
  const [on, setOn] = useState(false);

  const press = () => {
    const call = on ? stopStimmton() : startStimmton({ hz: effectiveHz });
    const after = !on;
    call.then(
      () => setOn(after),
      () => {},
    );
  };

  const value = on && effectiveHz !== null ? formatHz1(effectiveHz) + texts.hzSuffix : texts.switchOff;
  return <ToggleRow label={texts.stimmton} value={value} on={on} onPress={press} />;
}
