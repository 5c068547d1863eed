// The AI providers' wire formats: the request the relay posts, the reply it brings back, and the
// provider's own message inside a relayed error. Pure: no DOM, so node's test runner runs it as is.
import { T } from './texts.js';

// Groq, OpenRouter and OpenAI speak the chat-completions format; Gemini has its own.
export const PROVIDER_APIS = {
  groq: { kind: 'chat', url: 'https://api.groq.com/openai/v1/chat/completions', defaultModel: 'llama-3.3-70b-versatile' },
  openrouter: {
    kind: 'chat',
    url: 'https://openrouter.ai/api/v1/chat/completions',
    defaultModel: 'anthropic/claude-3-haiku',
    headers: { 'HTTP-Referer': 'https://tovalnex.app', 'X-Title': 'Tovalnex Desktop' },
  },
  openai: { kind: 'chat', url: 'https://api.openai.com/v1/chat/completions', defaultModel: 'gpt-3.5-turbo' },
  gemini: { kind: 'gemini', url: 'https://generativelanguage.googleapis.com/v1beta/models/', defaultModel: 'gemini-2.5-flash' },
};

function providerApi(provider) {
  const api = Object.hasOwn(PROVIDER_APIS, provider) ? PROVIDER_APIS[provider] : null;
  if (!api) throw new Error(`${T.ai.unknownProvider}${provider}`);
  return api;
}

// entry: the provider's {apikey, model}; history: [{role, content}], ending with the new prompt.
// Returns the arguments of ai_fetch_post.
export function buildAiRequest(provider, entry, history) {
  const api = providerApi(provider);
  const key = entry?.apikey ?? '';
  const model = entry?.model || api.defaultModel;
  if (api.kind === 'gemini') {
    // Model id and key go into the address as typed; the key never travels in a header.
    return {
      url: `${api.url}${model}:generateContent?key=${key}`,
      headers: {},
      body: JSON.stringify({
        contents: history.map((m) => ({ role: m.role === 'user' ? 'user' : 'model', parts: [{ text: m.content }] })),
      }),
    };
  }
  return {
    url: api.url,
    headers: { Authorization: `Bearer ${key}`, ...(api.headers ?? {}) },
    body: JSON.stringify({
      model,
      messages: history.map((m) => ({ role: m.role === 'user' ? 'user' : 'assistant', content: m.content })),
      temperature: 0.7,
    }),
  };
}

function errorMessageOf(data) {
  const message = data?.error?.message;
  return typeof message === 'string' && message ? message : null;
}

// The reply text of a provider's answer; throws an Error whose message the chat shows. A reply
// without text (a Gemini candidate stopped before any part, say) counts as a failure too: an empty
// bubble would say nothing and an empty reply would be sent back with every later prompt.
export function parseAiReply(provider, answerText) {
  const api = providerApi(provider);
  const data = JSON.parse(answerText);
  let reply;
  if (api.kind === 'gemini') {
    const content = data?.candidates?.[0]?.content;
    if (content) reply = content.parts?.[0]?.text;
    if (typeof reply !== 'string') throw new Error(errorMessageOf(data) ?? T.ai.geminiFailed);
  } else {
    const message = data?.choices?.[0]?.message;
    if (message) reply = message.content;
    if (typeof reply !== 'string') throw new Error(errorMessageOf(data) ?? T.ai.chatFailed);
  }
  return reply;
}

// The relay answers an error status as "API Error (<status>): <body>". When the body is a JSON
// object on one line with error.message, that message is all the user needs; any other text is
// kept whole.
const API_ERROR = /API Error \([^)]*\):\s*(\{.*\})/;

export function apiErrorMessage(text) {
  const match = API_ERROR.exec(text);
  if (!match) return text;
  try {
    return errorMessageOf(JSON.parse(match[1])) ?? text;
  } catch {
    return text;
  }
}

// A relay error can quote the request's address, where Gemini's key travels: the key never
// reaches the screen, as typed or percent-encoded.
export function hideSecret(text, secret) {
  let out = String(text);
  if (!secret) return out;
  for (const form of new Set([secret, encodeURIComponent(secret)])) out = out.split(form).join('***');
  return out;
}

// The prompt a quick action puts into the text area for the selected text.
export function quickActionPrompt(actionType, selectedText) {
  const quoted = `"${selectedText}"`;
  const lead = Object.hasOwn(T.ai.actionLeads, actionType) ? T.ai.actionLeads[actionType] : null;
  return lead === null ? `${quoted}\n\n` : `${lead}\n\n${quoted}`;
}
