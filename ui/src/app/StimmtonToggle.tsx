// The tuning tone at the chosen A4. The switch shows what the last completed call did:
// a start that succeeded turns it on, a stop that succeeded turns it off, so quick
// presses never leave it off while a tone sounds. A start refused for its pitch (one
// the tone cannot sound, outside 220 to 880 Hz) shows the refusal in the row until the
// next press or another pitch; the tone's other failures show nothing.

import { useState } from 'preact/hooks';
import { startStimmton, stopStimmton } from '../commands';
import { formatHz1 } from '../format';
import { texts } from '../texts';
import { ToggleRow } from './ToggleRow';

export function StimmtonToggle({ effectiveHz }: { effectiveHz: number | null }) {
  const [on, setOn] = useState(false);
  // The refusal and the pitch it was for.
  const [refused, setRefused] = useState<{ text: string; hz: number | null } | null>(null);

  const press = () => {
    setRefused(null);
    const hz = effectiveHz;
    const call = on ? stopStimmton() : startStimmton({ hz });
    const after = !on;
    call.then(
      () => setOn(after),
      (error) => {
        if (after && error === texts.stimmtonPitchRefused) setRefused({ text: error, hz });
      },
    );
  };

  const value = on && effectiveHz !== null ? formatHz1(effectiveHz) + texts.hzSuffix : texts.switchOff;
  const alert = refused !== null && refused.hz === effectiveHz ? refused.text : null;
  return <ToggleRow label={texts.stimmton} value={value} on={on} onPress={press} alert={alert} />;
}
