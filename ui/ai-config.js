// The AI configuration: provider, and per provider an API key and a model. The record under
// tv_ai_config keeps its shape, but its keys are always empty there: the keys themselves live in
// the system's credential store (one entry per provider), read once and held in memory.
import { invoke } from './bridge.js';
import { settings } from './state.js';

export const AI_PROVIDERS = ['groq', 'gemini', 'openrouter', 'openai'];
const CONFIG_KEY = 'tv_ai_config';

export const secretName = (provider) => `ai_key_${provider}`;

export function emptyEntry() {
  return { apikey: '', model: '' };
}

export function defaultAiConfig(provider = 'gemini') {
  return { provider, keys: Object.fromEntries(AI_PROVIDERS.map((p) => [p, emptyEntry()])) };
}

// Keys read from (or written to) the credential store, and keys that only live for this session
// because the store refused them. Provider id to key text.
const keyCache = new Map();
let keysLoaded = null;

function parseStored() {
  const text = settings.get(CONFIG_KEY);
  if (text === null) return { kind: 'none' };
  try {
    const value = JSON.parse(text);
    if (value === null) return { kind: 'none' };
    if (typeof value === 'object' && value.keys) return { kind: 'record', value };
    return { kind: 'flat', value: value ?? {} };
  } catch {
    return { kind: 'none' };
  }
}

function flatToRecord(flat) {
  const provider = typeof flat.provider === 'string' && flat.provider ? flat.provider : 'gemini';
  const record = defaultAiConfig(provider);
  record.keys[provider] = {
    apikey: typeof flat.apikey === 'string' ? flat.apikey : '',
    model: typeof flat.model === 'string' ? flat.model : '',
  };
  return record;
}

// A copy of the record with every key emptied: what local storage may hold.
export function withoutKeys(config) {
  const keys = {};
  for (const [provider, entry] of Object.entries(config.keys ?? {})) {
    keys[provider] = { ...(entry ?? {}), apikey: '' };
  }
  return { ...config, keys };
}

// The stored record as written, keys included, converted from the flat form; null when none.
function storedRecord() {
  const stored = parseStored();
  if (stored.kind === 'flat') return flatToRecord(stored.value);
  return stored.kind === 'record' ? stored.value : null;
}

// The [provider, entry] pairs of a record that hold a key.
const keysIn = (record) =>
  Object.entries(record?.keys ?? {}).filter(([, e]) => e && typeof e.apikey === 'string' && e.apikey);

// Keys found in a stored record (an older version kept them there) move to the credential store.
// Local storage is only rewritten once the store holds them, so a store that refuses loses nothing.
async function moveStoredKeys(record) {
  const found = keysIn(record);
  if (!found.length) return;
  let allMoved = true;
  for (const [provider, entry] of found) {
    keyCache.set(provider, entry.apikey);
    try {
      await invoke('secret_set', { name: secretName(provider), value: entry.apikey });
    } catch {
      allMoved = false;
    }
  }
  if (allMoved) settings.set(CONFIG_KEY, JSON.stringify(withoutKeys(record)));
}

// The stored configuration (keys empty), the converted older flat form, or the dialog's default.
export function getAiConfig() {
  const stored = parseStored();
  if (stored.kind === 'record') return withoutKeys(stored.value);
  if (stored.kind === 'flat') {
    const record = flatToRecord(stored.value);
    // A record without a key is written back at once; one with a key is written back by
    // loadAiKeys once the credential store holds the key.
    if (!record.keys[record.provider].apikey) settings.set(CONFIG_KEY, JSON.stringify(record));
    return withoutKeys(record);
  }
  return defaultAiConfig();
}

// The chat's reading: without any stored record its default provider is groq, not gemini.
export function getChatAiConfig() {
  return parseStored().kind === 'none' ? defaultAiConfig('groq') : getAiConfig();
}

// Converts an older stored form, and moves keys that an older version kept in local storage into
// the credential store. Without such keys the store is not touched: a locked keyring is asked
// for only when a key is needed.
export function migrateAiConfig() {
  getAiConfig();
  if (keysIn(storedRecord()).length) loadAiKeys();
}

// Reads every provider's key from the credential store, once; keys found in local storage move
// there first. Later calls wait for the same reading.
export function loadAiKeys() {
  if (!keysLoaded) {
    keysLoaded = (async () => {
      const record = storedRecord();
      if (record) await moveStoredKeys(record);
      await Promise.all(
        AI_PROVIDERS.map(async (provider) => {
          if (keyCache.has(provider)) return;
          try {
            const key = await invoke('secret_get', { name: secretName(provider) });
            if (typeof key === 'string' && key) keyCache.set(provider, key);
          } catch {
            // No credential store: keys typed in this session are kept in memory only.
          }
        }),
      );
    })();
  }
  return keysLoaded;
}

export async function aiKey(provider) {
  await loadAiKeys();
  return keyCache.get(provider) ?? '';
}

// The configuration with each provider's key filled in from the credential store.
export async function getAiConfigWithKeys(readConfig = getAiConfig) {
  await loadAiKeys();
  const config = readConfig();
  for (const [provider, entry] of Object.entries(config.keys ?? {})) {
    if (entry) entry.apikey = keyCache.get(provider) ?? '';
  }
  return config;
}

// Stores a provider's key (an empty one removes it). Resolves with an error text when the
// credential store refused, in which case the key is still used for this session.
export async function saveAiKey(provider, key) {
  await loadAiKeys();
  const previous = keyCache.get(provider) ?? '';
  if (key === previous) return null;
  if (key) keyCache.set(provider, key);
  else keyCache.delete(provider);
  try {
    if (key) await invoke('secret_set', { name: secretName(provider), value: key });
    else await invoke('secret_delete', { name: secretName(provider) });
    return null;
  } catch (e) {
    return String(e);
  }
}

// Writes the configuration without its keys.
export function storeAiConfig(config) {
  settings.set(CONFIG_KEY, JSON.stringify(withoutKeys(config)));
}
