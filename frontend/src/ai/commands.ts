// The native commands of the AI assistant's records and HTTP relay, each with the arguments it
// takes. The chats' own commands go through the session's port (ChatSession), which tests answer.
import { invoke } from '../runtime/ipc';
import type { RelayAnswer, RelayRequest } from './relay';

export const providerList = () => invoke<unknown[]>('provider_list');
export const agentList = () => invoke<unknown[]>('agent_list');

// A request through the relay, its answer's whole body at once.
export const relayFetch = (request: RelayRequest) => invoke<RelayAnswer>('fetch', { ...request });
// A request through the streamed relay: resolves with the head (H), the body comes as the
// stream's events.
export const fetchStream = <H>(stream: string, request: RelayRequest) => invoke<H>('fetch_stream', { stream, ...request });
export const cancelFetchStream = (stream: string) => invoke<null>('cancel_fetch_stream', { stream });
