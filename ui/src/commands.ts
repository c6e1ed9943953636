// One typed function per command of the program, each a call through the bridge: it
// resolves with the command's answer or rejects with its failure text.

import { invoke } from './bridge';
import type {
  LocalTrack,
  OnDemandTrack,
  PitchAnalysis,
  PlaybackPosition,
  SongData,
  TagestonInfo,
} from './records';

export const playStream = () => invoke<null>('play_stream');
export const stopStream = () => invoke<null>('stop_stream');
export const getNowPlaying = () => invoke<SongData | null>('get_now_playing');

export const fetchOndemandLibrary = () => invoke<OnDemandTrack[]>('fetch_ondemand_library');
export const playOndemandTrack = (args: { url: string; targetHz: number | null }) =>
  invoke<null>('play_ondemand_track', args);
export const stopOndemand = () => invoke<null>('stop_ondemand');
export const seekOndemand = (args: { positionMs: number }) => invoke<null>('seek_ondemand', args);
export const getOndemandPosition = () => invoke<PlaybackPosition | null>('get_ondemand_position');

export const scanLocalDirectory = (args: { path: string }) => invoke<LocalTrack[]>('scan_local_directory', args);
export const analyzeLocalTrack = (args: { path: string }) => invoke<PitchAnalysis>('analyze_local_track', args);
export const playLocalTrack = (args: { path: string; sourceHz: number | null; targetHz: number | null }) =>
  invoke<null>('play_local_track', args);
export const stopLocal = () => invoke<null>('stop_local');
export const seekLocal = (args: { positionMs: number }) => invoke<null>('seek_local', args);
export const getLocalPosition = () => invoke<PlaybackPosition | null>('get_local_position');

export const startStimmton = (args: { hz: number | null }) => invoke<null>('start_stimmton', args);
export const stopStimmton = () => invoke<null>('stop_stimmton');
export const toggleSchumann = () => invoke<boolean>('toggle_schumann');
export const getSchumannHz = () => invoke<number>('get_schumann_hz');
export const getTageston = () => invoke<TagestonInfo>('get_tageston');
