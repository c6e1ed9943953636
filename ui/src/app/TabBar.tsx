// The three tabs; the parent owns which one is selected.

import { palette, typefaces } from '../theme';
import { texts } from '../texts';
import { plainButton } from './switchLook';

export type TabId = 'stream' | 'mediathek' | 'dateien';

const tabs: { id: TabId; label: string }[] = [
  { id: 'stream', label: texts.tabStream },
  { id: 'mediathek', label: texts.tabMediathek },
  { id: 'dateien', label: texts.tabDateien },
];

export function TabBar({ active, onSelect }: { active: TabId; onSelect: (id: TabId) => void }) {
  return (
    <nav style={{ display: 'flex', borderBottom: `1px solid ${palette.border}`, margin: '6px 0 0' }}>
      {tabs.map(({ id, label }) => {
        const selected = id === active;
        return (
          <button
            key={id}
            type="button"
            aria-pressed={selected}
            onClick={() => onSelect(id)}
            style={{
              ...plainButton,
              flex: '1 1 0',
              padding: '12px 0 10px',
              whiteSpace: 'nowrap',
              fontFamily: typefaces.ui,
              fontSize: '14px',
              letterSpacing: '3px',
              textTransform: 'uppercase',
              color: selected ? palette.greenLight : palette.textDim,
              borderBottom: `2px solid ${selected ? palette.greenLight : 'transparent'}`,
              transition: 'all 0.3s ease',
            }}
          >
            {label}
          </button>
        );
      })}
    </nav>
  );
}
