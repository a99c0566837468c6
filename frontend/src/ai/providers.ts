// The AI providers: their types, default addresses, the model client of each type, and the
// listing of a provider's models for the settings page. Provider records come from the native
// AI records (`provider_list`); every request goes through the relay.
import { createAnthropic } from '@ai-sdk/anthropic';
import { createGoogleGenerativeAI } from '@ai-sdk/google';
import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import type { LanguageModel } from 'ai';
import { relayFetch, relayRequest } from './relay';

export const providerTypes = [
  'Anthropic', 'DeepSeek', 'GitHub Models', 'Google Gemini', 'Groq', 'Mistral', 'Ollama', 'OpenAI', 'OpenRouter',
  'Vercel AI Gateway', 'xAI', 'OpenAI Compatible',
] as const;
export type ProviderType = (typeof providerTypes)[number];

export interface ModelItem { id: string; name: string }
export interface ProviderConfig { type: ProviderType; apiKey: string; baseURL: string }
export interface Provider { id: number; name: string; config: ProviderConfig; models: ModelItem[] }

// The public API address of each type; "OpenAI Compatible" has none and needs one configured.
export const defaultBaseURL: Record<ProviderType, string> = {
  Anthropic: 'https://api.anthropic.com/v1',
  DeepSeek: 'https://api.deepseek.com/v1',
  'GitHub Models': 'https://models.github.ai/inference',
  'Google Gemini': 'https://generativelanguage.googleapis.com/v1beta',
  Groq: 'https://api.groq.com/openai/v1',
  Mistral: 'https://api.mistral.ai/v1',
  Ollama: 'http://localhost:11434/v1',
  OpenAI: 'https://api.openai.com/v1',
  OpenRouter: 'https://openrouter.ai/api/v1',
  'Vercel AI Gateway': 'https://ai-gateway.vercel.sh/v1',
  xAI: 'https://api.x.ai/v1',
  'OpenAI Compatible': '',
};
export const exampleBaseURL = 'https://api.example.com/v1';
const gitHubCatalogue = 'https://models.github.ai/catalog/models';

const isType = (t: unknown): t is ProviderType => typeof t === 'string' && (providerTypes as readonly string[]).includes(t);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// A stored record read leniently: the page wrote it, but an older or hand-edited row must not
// break the list.
export function readProvider(raw: unknown): Provider | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'number') return null;
  const c = (typeof r.config === 'object' && r.config !== null ? r.config : {}) as Record<string, unknown>;
  const models = Array.isArray(r.models) ? r.models : [];
  return {
    id: r.id,
    name: text(r.name),
    config: { type: isType(c.type) ? c.type : 'OpenAI Compatible', apiKey: text(c.apiKey), baseURL: text(c.baseURL) },
    models: models.filter((m) => typeof m === 'object' && m !== null).map((m) => ({ id: text(m.id), name: text(m.name) })),
  };
}

export function baseURLOf(config: ProviderConfig): string {
  return config.baseURL.trim() || defaultBaseURL[config.type];
}

const trimSlash = (u: string) => u.replace(/\/+$/, '');

// The model client of a provider for one model id.
export function modelClient(provider: Provider, modelId: string): LanguageModel {
  const { config } = provider;
  const baseURL = baseURLOf(config) || undefined;
  switch (config.type) {
    case 'Anthropic':
      return createAnthropic({
        apiKey: config.apiKey,
        baseURL,
        fetch: relayFetch,
        headers: { 'anthropic-dangerous-direct-browser-access': 'true', dangerouslyAllowBrowser: 'true' },
      })(modelId);
    case 'Google Gemini':
      return createGoogleGenerativeAI({ apiKey: config.apiKey, baseURL, fetch: relayFetch })(modelId);
    default:
      return createOpenAICompatible({ name: 'openai-compatible', apiKey: config.apiKey, baseURL: baseURL ?? '', fetch: relayFetch, includeUsage: true })(modelId);
  }
}

// ---- model lists ----

export class ModelListError extends Error {}

type Shape = (body: unknown) => { ok: true; models: ModelItem[] } | { ok: false; path: string; reason: string };

// A list under `key` whose items have the texts `idKey` and `nameKey`.
function listOf(key: string | null, idKey: string, nameKey: string | null, idFrom: (id: string) => string = (id) => id): Shape {
  return (body) => {
    const list = key === null ? body : (typeof body === 'object' && body !== null ? (body as Record<string, unknown>)[key] : undefined);
    const at = key ?? '';
    if (!Array.isArray(list)) return { ok: false, path: at, reason: list === undefined ? 'missing field' : 'expected an array' };
    const models: ModelItem[] = [];
    for (let i = 0; i < list.length; i++) {
      const item = list[i] as Record<string, unknown>;
      const path = key === null ? String(i) : `${key}.${i}`;
      if (typeof item !== 'object' || item === null) return { ok: false, path, reason: 'expected an object' };
      for (const k of [idKey, nameKey]) {
        if (k !== null && typeof item[k] !== 'string') return { ok: false, path: `${path}.${k}`, reason: item[k] === undefined ? 'missing field' : 'expected a string' };
      }
      const id = idFrom(item[idKey] as string);
      models.push({ id, name: nameKey === null ? id : (item[nameKey] as string) });
    }
    return { ok: true, models };
  };
}

function listRequest(config: ProviderConfig): { url: string; headers: Record<string, string>; shape: Shape } {
  const base = trimSlash(baseURLOf(config));
  const bearer = { Authorization: `Bearer ${config.apiKey}` };
  switch (config.type) {
    case 'Mistral':
    case 'OpenRouter':
      return { url: `${base}/models`, headers: bearer, shape: listOf('data', 'id', 'name') };
    case 'GitHub Models': {
      // The catalogue lives beside the inference address; a configured address is followed.
      const configured = config.baseURL.trim();
      const url = configured ? `${trimSlash(new URL(configured).origin)}/catalog/models` : gitHubCatalogue;
      return { url, headers: bearer, shape: listOf(null, 'id', 'name') };
    }
    case 'Anthropic':
      return { url: `${base}/models`, headers: { 'x-api-key': config.apiKey, 'anthropic-version': '2023-06-01', 'anthropic-dangerous-direct-browser-access': 'true' }, shape: listOf('data', 'id', 'display_name') };
    case 'Google Gemini':
      return { url: `${base}/models?pageSize=1000`, headers: { 'x-goog-api-key': config.apiKey }, shape: listOf('models', 'name', 'displayName', (n) => n.replace(/^models\//, '')) };
    default:
      return { url: `${base}/models`, headers: bearer, shape: listOf('data', 'id', null) };
  }
}

// The provider's models, as its API lists them. Fails with a ModelListError whose message is
// what the settings page shows.
export async function listModels(config: ProviderConfig): Promise<ModelItem[]> {
  const { url, headers, shape } = listRequest(config);
  const answer = await relayRequest({ method: 'GET', url, headers });
  if (answer.status !== 200) throw new ModelListError(`StatusCode: ${answer.status}\nFrom: ${url}`);
  let body: unknown;
  try {
    body = JSON.parse(answer.body);
  } catch (e) {
    throw new ModelListError(`From: ${url}\nFailed to parse JSON, ${e instanceof Error ? e.message : String(e)}`);
  }
  const read = shape(body);
  if (!read.ok) throw new ModelListError(`From: ${url}\nFailed to parse JSON${read.path ? ` at '${read.path}'` : ''}, ${read.reason}`);
  return read.models;
}

// The models the chat may offer: entries whose id and name are both empty are dropped, and
// providers left without models are left out.
export function chatModels(providers: readonly Provider[]): { provider: Provider; models: ModelItem[] }[] {
  return providers
    .map((provider) => ({ provider, models: provider.models.filter((m) => m.id !== '' || m.name !== '') }))
    .filter((g) => g.models.length > 0);
}
