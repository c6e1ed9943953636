// The shell's update piece: the update check, and download and install of an offer with
// progress reports. Loaded on first use.

import { invoke, registerCallback, unregisterCallback } from '../bridge';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

type Offer = { rid: number; currentVersion: string; version: string; date?: string; body?: string; rawJson: unknown };

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: unknown;

  constructor(offer: Offer) {
    this.rid = offer.rid;
    this.currentVersion = offer.currentVersion;
    this.version = offer.version;
    this.date = offer.date;
    this.body = offer.body;
    this.rawJson = offer.rawJson;
  }

  // Downloads, verifies and starts the installer. Where the installer ends the program
  // this never resolves; it rejects with the failure text of any step.
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = registerCallback((payload) => onEvent?.(payload as DownloadEvent));
    try {
      await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: this.rid });
    } finally {
      unregisterCallback(channel);
    }
  }
}

// Resolves with the offered update, or null when no newer release exists.
export async function check(): Promise<Update | null> {
  const offer = await invoke<Offer | null>('plugin:updater|check');
  return offer ? new Update(offer) : null;
}
