// The shell's process piece: restart of the application. Loaded on first use.

import { invoke } from '../bridge';

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart');
}
