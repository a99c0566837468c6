// The AI records the chat panel reads: providers and agents (reloaded when the settings window
// announces a change) and the connection's tool approvals, read once per page and kept.
import { useEffect, useState } from 'react';
import { listen } from '../runtime/ipc';
import { getStorage, setStorage, storageKeys } from '../runtime/storage';
import * as commands from './commands';
import { readAgent, type Agent } from './instructions';
import { readProvider, type Provider } from './providers';

export const refreshModelsEvent = 'refresh-ai-models';
export const refreshAgentsEvent = 'refresh-agents';

export async function loadProviders(): Promise<Provider[]> {
  const raw = await commands.providerList();
  return (Array.isArray(raw) ? raw : []).map(readProvider).filter((p): p is Provider => p !== null);
}

export async function loadAgents(): Promise<Agent[]> {
  const raw = await commands.agentList();
  return (Array.isArray(raw) ? raw : []).map(readAgent).filter((a): a is Agent => a !== null);
}

// A list loaded at once and again on its event; a failed load keeps what was there.
function useList<T>(load: () => Promise<T[]>, event: string): T[] {
  const [list, setList] = useState<T[]>([]);
  useEffect(() => {
    let live = true;
    const reload = () => { load().then((l) => { if (live) setList(l); }, () => {}); };
    reload();
    const off = listen(event, reload);
    return () => { live = false; off(); };
  }, [load, event]);
  return list;
}

export const useProviders = () => useList(loadProviders, refreshModelsEvent);
export const useAgents = () => useList(loadAgents, refreshAgentsEvent);

// ---- tool approvals ----

const approvals = new Map<string, Record<string, boolean>>();
const approvalLoads = new Map<string, Promise<void>>();

export function autoApproveOf(cid: string): Record<string, boolean> { return approvals.get(cid) ?? {}; }

export function loadAutoApprove(cid: string): Promise<void> {
  let p = approvalLoads.get(cid);
  if (!p) {
    p = getStorage(cid, storageKeys.toolAutoApprove.key, storageKeys.toolAutoApprove.form).then((v) => { approvals.set(cid, v ?? {}); });
    approvalLoads.set(cid, p);
  }
  return p;
}

export async function setAutoApprove(cid: string, tool: string, on: boolean): Promise<void> {
  const next = { ...autoApproveOf(cid), [tool]: on };
  approvals.set(cid, next);
  await setStorage(cid, storageKeys.toolAutoApprove.key, next);
}
