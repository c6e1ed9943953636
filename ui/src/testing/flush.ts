// Lets answered calls and timers take effect inside act(), so renders and effects have
// run before a test looks.

import { act } from '@testing-library/preact';
import { vi } from 'vitest';

// Enough turns for a chain of awaits (poll answer, advance, play) to run through.
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

export async function elapse(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await flush();
}

// After the page's next frame and what it set going (see writesAfterFrame).
export async function nextFrame(): Promise<void> {
  await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
}
