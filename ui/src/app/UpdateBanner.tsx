// Offers a newer release, once per page load, and installs it on request. The update and
// process pieces load only when needed.

import { useEffect, useState } from 'preact/hooks';
import type { Update } from '../shell/update';
import { palette, typefaces } from '../theme';
import { texts } from '../texts';
import { plainButton } from './switchLook';

type Phase = 'idle' | 'downloading' | 'restarting';

const smallMono = { fontFamily: typefaces.mono, fontSize: '10px', textTransform: 'uppercase' } as const;

export function UpdateBanner() {
  const [offer, setOffer] = useState<Update | null>(null);
  const [phase, setPhase] = useState<Phase>('idle');

  useEffect(() => {
    let mounted = true;
    import('../shell/update')
      .then(({ check }) => check())
      .then((update) => {
        if (mounted && update) setOffer(update);
      })
      .catch(() => {});
    return () => {
      mounted = false;
    };
  }, []);

  if (!offer) return null;

  const install = async () => {
    setPhase('downloading');
    try {
      // A finished download is not yet an update: the signature check and the install
      // come after it and may still fail, so "Neustart..." waits for the answer.
      await offer.downloadAndInstall();
      setPhase('restarting');
      // Reached only where the installer does not end this program by itself.
      const { relaunch } = await import('../shell/process');
      await relaunch();
    } catch (error) {
      console.error(texts.updateFailedLog, error);
      setPhase('idle');
    }
  };

  const label =
    phase === 'downloading'
      ? texts.updateDownloading
      : phase === 'restarting'
        ? texts.updateRestarting
        : texts.updateBefore + String(offer.version) + texts.updateAfter;

  return (
    <div
      role="status"
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        gap: '10px',
        padding: '8px 12px',
        background: 'rgba(42, 58, 46, 0.4)',
        borderBottom: `1px solid ${palette.border}`,
      }}
    >
      <span
        style={{
          width: '5px',
          height: '5px',
          borderRadius: '50%',
          background: palette.accent,
          boxShadow: '0 0 6px rgba(212, 184, 136, 0.4)',
        }}
      />
      <span style={{ ...smallMono, letterSpacing: '3px', color: palette.textMuted }}>{label}</span>
      {phase === 'idle' && (
        <>
          <button
            type="button"
            onClick={install}
            style={{
              ...plainButton,
              ...smallMono,
              color: palette.accent,
              border: `1px solid ${palette.accent}`,
              padding: '3px 8px',
              letterSpacing: '1px',
            }}
          >
            {texts.updateInstall}
          </button>
          <button type="button" onClick={() => setOffer(null)} style={{ ...plainButton, color: palette.textDim }}>
            {texts.updateDismiss}
          </button>
        </>
      )}
    </div>
  );
}
