// The AI chat panel: the conversation kept in local storage, one request at a time through the
// core's relay, failures shown in the reply's place with a way to send the prompt again, and the
// quick actions that prepare a prompt from the selected text.
import { invoke } from './bridge.js';
import { $, escapeHtml, showToast } from './dom.js';
import { getAiConfigWithKeys, getChatAiConfig } from './ai-config.js';
import { createDialog } from './dialog.js';
import { apiErrorMessage, buildAiRequest, hideSecret, parseAiReply, quickActionPrompt } from './ai-providers.js';
import { settings } from './state.js';
import { T } from './texts.js';

const HISTORY_KEY = 'tv_ai_chat_history';
const LOADING = '...loading...';
const USER_AVATAR = '👤';
const BOT_AVATAR = '✨';
const RETRY_ICON =
  '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><polyline points="1 4 1 10 7 10"/><path d="M3.51 15a9 9 0 1 0 2.13-9.36L1 10"/></svg>';

// Only successful exchanges: {role: "user" | "bot", content}.
let history = [];
// Raised by clearing: a request sent before it must not write into the history that follows.
let generation = 0;
let inFlight = false;

function readHistory() {
  try {
    const value = JSON.parse(settings.get(HISTORY_KEY));
    if (!Array.isArray(value)) return [];
    return value.filter((m) => m && typeof m === 'object' && typeof m.content === 'string');
  } catch {
    return [];
  }
}

function storeHistory() {
  settings.set(HISTORY_KEY, JSON.stringify(history));
}

const textAsHtml = (text) => escapeHtml(text).replace(/\r\n|\r|\n/g, '<br>');

function element(tag, className) {
  const el = document.createElement(tag);
  el.className = className;
  return el;
}

// Appends one row to the chat area and returns its bubble.
export function appendAiMessage(text, role) {
  const isUser = role === 'user';
  const row = element('div', `ai-msg ${isUser ? 'user' : 'bot'}`);
  const avatar = element('div', 'ai-avatar');
  avatar.textContent = isUser ? USER_AVATAR : BOT_AVATAR;
  const bubble = element('div', 'ai-bubble');
  if (isUser) {
    const retry = element('button', 'ai-btn-retry');
    retry.type = 'button';
    retry.title = T.ai.retryTip;
    retry.setAttribute('aria-label', T.ai.retryTip);
    retry.dataset.prompt = encodeURIComponent(text);
    retry.innerHTML = RETRY_ICON;
    const userText = element('div', 'ai-user-text');
    userText.innerHTML = escapeHtml(text);
    bubble.append(retry, userText);
  } else if (text === LOADING) {
    bubble.innerHTML = '<div class="ai-loading-dots"><span></span><span></span><span></span></div>';
  } else {
    bubble.innerHTML = textAsHtml(text);
  }
  row.append(avatar, bubble);
  const area = $('ai-chat-area');
  area.appendChild(row);
  area.scrollTop = area.scrollHeight;
  return bubble;
}

export function renderAiHistory() {
  $('ai-chat-area').replaceChildren();
  appendAiMessage(T.ai.greeting, 'bot');
  for (const m of history) appendAiMessage(m.content, m.role === 'user' ? 'user' : 'bot');
}

// Read and drawn while the page's script loads.
export function initAiChat() {
  history = readHistory();
  renderAiHistory();
}

function setSending(busy) {
  $('ai-prompt-input').disabled = busy;
  $('btn-ai-send').disabled = busy;
}

function showError(bubble, prompt, message) {
  bubble.classList.add('ai-error-bubble');
  bubble.dataset.retryPrompt = encodeURIComponent(prompt);
  bubble.innerHTML =
    `<span class="ai-error-text">${escapeHtml(T.ai.errorPrefix + message)}</span><br>` +
    `<span class="ai-error-hint">${escapeHtml(T.ai.retryHint)}</span>`;
}

function failureText(error) {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

export async function sendAiPrompt() {
  const input = $('ai-prompt-input');
  const prompt = input.value.trim();
  // One request at a time: the controls are disabled meanwhile, and the context menu's retry
  // entry, which does not look at them, waits with its prompt in the text area.
  if (!prompt || inFlight) return;
  inFlight = true;
  let key = '';
  try {
    const config = await getAiConfigWithKeys(getChatAiConfig);
    const provider = config.provider;
    const entry = config.keys?.[provider] ?? { apikey: '', model: '' };
    key = entry.apikey ?? '';
    if (!key) {
      showToast(`${T.ai.missingKey} ${provider}!`, 'error', 5000);
      document.dispatchEvent(new CustomEvent('tovalnex:open-settings', { detail: { focus: 'ai-key' } }));
      return;
    }
    input.value = '';
    setSending(true);
    appendAiMessage(prompt, 'user');
    const bubble = appendAiMessage(LOADING, 'bot');
    history.push({ role: 'user', content: prompt });
    storeHistory();
    const sentIn = generation;
    try {
      const answer = await invoke('ai_fetch_post', buildAiRequest(provider, entry, history));
      const reply = parseAiReply(provider, answer);
      if (sentIn === generation) {
        history.push({ role: 'bot', content: reply });
        storeHistory();
      }
      // After clearing the bubble is no longer in the page, and this changes nothing visible.
      bubble.innerHTML = textAsHtml(reply);
    } catch (e) {
      const message = hideSecret(apiErrorMessage(failureText(e)), key);
      if (sentIn === generation && history.at(-1)?.role === 'user') {
        history.pop();
        storeHistory();
      }
      showError(bubble, prompt, message);
    }
    setSending(false);
    input.focus();
  } finally {
    inFlight = false;
  }
}

export function clearAiHistory() {
  history = [];
  generation += 1;
  settings.remove(HISTORY_KEY);
  renderAiHistory();
}

// The panel is a dialog over the page: Tab stays in it, and the focus goes back to what opened it.
let panel = null;
function panelDialog() {
  const container = $('ai-modal-container');
  panel ??= createDialog(container, {
    box: $('ai-popup'),
    setShown: (visible) => container.classList.toggle('hidden', !visible),
    initialFocus: () => $('ai-prompt-input'),
    // Escape would throw away a prompt being written.
    closeOnEscape: false,
  });
  return panel;
}

export function showAiPanel(visible = true) {
  if (visible) panelDialog().open();
  else panelDialog().close();
}

export function toggleAiPanel() {
  const opening = $('ai-modal-container').classList.contains('hidden');
  showAiPanel(opening);
  if (opening) $('ai-prompt-input').focus();
}

export function processAiAction(actionType) {
  const selected = (window.getSelection()?.toString() ?? '').trim();
  if (!selected) {
    showToast(T.ai.needSelection, 'info', 2500);
    return;
  }
  showAiPanel(true);
  const input = $('ai-prompt-input');
  input.value = quickActionPrompt(actionType, selected);
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

function onPromptKey(e) {
  // Enter that ends an input method's composition only commits the composed text.
  if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
    e.preventDefault();
    sendAiPrompt();
  }
}

function onRetryClick(e) {
  const button = e.target instanceof Element ? e.target.closest('.ai-btn-retry') : null;
  if (!button) return;
  let prompt = '';
  try {
    prompt = decodeURIComponent(button.dataset.prompt ?? '');
  } catch {
    prompt = '';
  }
  if (!prompt) return;
  const input = $('ai-prompt-input');
  input.value = prompt;
  input.focus();
}

// Registered by the second ready handler, before the notes are loaded.
export function initAiChatControls() {
  $('btn-ai-send').addEventListener('click', () => sendAiPrompt());
  $('ai-prompt-input').addEventListener('keydown', onPromptKey);
  $('btn-clear-ai').addEventListener('click', () => clearAiHistory());
  $('ai-chat-area').addEventListener('click', onRetryClick);
}

// Wired at the end of start-up with the page's other user events.
export function initAiPanelToggle() {
  $('btn-toggle-ai').addEventListener('click', () => toggleAiPanel());
  $('btn-close-ai').addEventListener('click', () => showAiPanel(false));
  $('ai-chat-overlay').addEventListener('click', () => showAiPanel(false));
}
