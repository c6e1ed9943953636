// The context menu of a library view's rows, its three items acting on the view's queue,
// and the rows' own presses, which close it.

import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { queuePlayNext, type QueueStore } from '../stores/queueStore';
import { libraryTexts as t } from '../texts';
import type { MenuItem, MenuValue } from './ContextMenu';
import { menuPlacement } from './menuPlacement';

export function useRowMenu<T extends object>(queue: QueueStore<T>, playNow: (track: T) => void) {
  const [menu, setMenu] = useState<MenuValue<T>>(null);
  const close = () => setMenu(null);

  // Opens the menu for a right click on a row, in place of the web view's own.
  const openFor = (event: JSX.TargetedMouseEvent<HTMLElement>, track: T) => {
    event.preventDefault();
    setMenu({ track, ...menuPlacement(event.clientX, event.clientY, window.innerWidth, window.innerHeight) });
  };

  // A press on a row or on its "+", like a menu item, closes the menu first.
  const play = (track: T) => (close(), playNow(track));
  const add = (track: T) => (close(), queue.addToQueue(track));

  const items: MenuItem[] =
    menu === null
      ? []
      : [
          { label: t.menuPlayNow, action: () => play(menu.track) },
          { label: t.menuPlayNext, action: () => (close(), queuePlayNext(queue, menu.track)) },
          { label: t.menuAddToQueue, action: () => add(menu.track) },
        ];

  return { menu, openFor, close, items, play, add };
}
