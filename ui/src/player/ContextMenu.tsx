// The menu a right click on a library row opens: a window-wide layer that closes it on
// any click outside, and the box with one button per item.

import { palette, typefaces } from '../theme';
import { bareButton } from './look';
import { useHover } from './useHover';

export type MenuValue<T> = { track: T; x: number; y: number } | null;
export type MenuItem = { label: string; action: () => void };

type Props<T> = { menu: MenuValue<T>; onClose: () => void; items: MenuItem[] };

function MenuButton({ item }: { item: MenuItem }) {
  const [hovered, hover] = useHover();
  return (
    <button
      type="button"
      role="menuitem"
      onClick={item.action}
      {...hover}
      style={{
        ...bareButton,
        display: 'block',
        width: '100%',
        textAlign: 'left',
        padding: '9px 16px',
        fontSize: '14px',
        fontFamily: typefaces.ui,
        color: palette.text,
        background: hovered ? palette.surface : 'transparent',
      }}
    >
      {item.label}
    </button>
  );
}

export function ContextMenu<T>({ menu, onClose, items }: Props<T>) {
  if (menu === null) return null;
  return (
    <>
      <div data-testid="menu-backdrop" onClick={onClose} style={{ position: 'fixed', inset: 0, zIndex: 99, background: 'transparent' }} />
      <div
        role="menu"
        style={{
          position: 'fixed',
          left: `${menu.x}px`,
          top: `${menu.y}px`,
          zIndex: 100,
          minWidth: '180px',
          background: '#1a2820',
          border: `1px solid ${palette.border}`,
          borderRadius: '8px',
          boxShadow: '0 8px 24px rgba(0,0,0,0.5)',
          overflow: 'hidden',
          padding: '4px 0',
        }}
      >
        {items.map((item) => (
          <MenuButton key={item.label} item={item} />
        ))}
      </div>
    </>
  );
}
