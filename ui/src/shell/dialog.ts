// The shell's dialog piece: the native file and folder choice. Loaded on first use.

import { invoke } from '../bridge';

export type OpenOptions = { directory?: boolean; multiple?: boolean; title?: string };

// Resolves with the chosen path, or null when the listener cancelled.
export async function open(options: OpenOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', { options });
}
