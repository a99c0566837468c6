// The native commands of the AI assistant's records, its HTTP relay and the settings window it
// opens, each with the arguments it takes. The chats' own commands are named in session.ts and go
// through the session's port (ChatSession), which tests answer; `chatCommand` is its native side.
import { invoke } from '../runtime/ipc';

// What a request through the relay carries and what its answer holds.
export interface RelayAnswer { status: number; body: string }

export interface RelayRequest { method: 'GET' | 'POST'; url: string; headers: Record<string, string>; body?: string }

export const providerList = () => invoke<unknown[]>('provider_list');
export const agentList = () => invoke<unknown[]>('agent_list');

export const createProvider = (fields: Record<string, unknown>) => invoke<number>('create_provider', fields);
export const updateProvider = (p: { id: number; name: string; config: unknown; models: unknown }) =>
  invoke('update_provider', { id: p.id, name: p.name, config: p.config, models: p.models });
export const deleteProvider = (id: number) => invoke('delete_provider', { id });

export const createAgent = (fields: Record<string, unknown>) => invoke<number>('create_agent', fields);
export const updateAgent = (a: { id: number; name: string; instructions: string }) =>
  invoke('update_agent', { id: a.id, name: a.name, instructions: a.instructions });
export const deleteAgent = (id: number) => invoke('delete_agent', { id });

// A chat's command, as the session's port sends it.
export const chatCommand = <R = unknown>(command: string, args?: Record<string, unknown>) => invoke<R>(command, args);

// The settings window, opened at one of its tabs ("agents", "providers").
export const showSettings = (tab: string) => invoke('show_settings_window', { tab });
// An address in the system browser.
export const openUrl = (url: string) => invoke('plugin:opener|open_url', { url });

// A request through the relay, its answer's whole body at once.
export const relayFetch = (request: RelayRequest) => invoke<RelayAnswer>('fetch', { ...request });
// A request through the streamed relay: resolves with the head (H), the body comes as the
// stream's events.
export const fetchStream = <H>(stream: string, request: RelayRequest) => invoke<H>('fetch_stream', { stream, ...request });
export const cancelFetchStream = (stream: string) => invoke<null>('cancel_fetch_stream', { stream });
