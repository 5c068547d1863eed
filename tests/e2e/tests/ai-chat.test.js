// The AI chat panel through the real app. No provider is ever reached: the page's bridge is wrapped
// so that ai_fetch_post calls are recorded and answered with scripted replies (bridge.js keeps the
// shell object, so a wrapper set on it at run time sees every call). Keys go into the test run's
// throwaway credential store, as the settings dialog puts them there.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, makeHome, waitFor, withTimersHeld } from '../support/app.js';
import { noteRecord, seedNotes, launchReady } from '../support/notes.js';

const PROVIDERS = ['groq', 'gemini', 'openrouter', 'openai'];
const GREETING = 'Xin chào! Mình có thể giúp bạn viết, tóm tắt hoặc giải đáp nội dung.';
const RETRY_HINT = '(Dùng nút tròn bên mép tin nhắn của bạn để gửi lại)';
const keyOf = (provider) => `k-${provider}-Zx9+/q`;

let display;
let home;
let app;
const page = () => app.page;

before(async () => {
  display = await startDisplay();
  home = makeHome();
  seedNotes(home, [noteRecord('n1', { title: 'Ghi chú', content: '<p>Xin chào thế giới</p>' })]);
  app = await launchReady(display, home);
});
after(async () => {
  await app?.stop();
  home?.remove();
  await display?.stop();
});

async function call(command, args) {
  const r = await app.invoke(command, args);
  assert.equal(r.ok, true, `${command}: ${r.error}`);
  return r.value;
}

// Entries of the keyring last for the whole run: each test leaves none behind.
afterEach(async () => {
  for (const p of PROVIDERS) await call('secret_delete', { name: `ai_key_${p}` });
});

// After each load: ai_fetch_post is recorded and answered from window.__ai.replies, in order.
// A reply is {ok: text}, {error: text}, {hold: true} (settled later by the test) or
// {closedPort: true} (the real relay, sent to a closed loopback port instead of the provider).
async function wrapRelay() {
  await page().evaluate(() => {
    const shell = window.__TOVALNEX__;
    const original = shell.invoke;
    window.__ai = { calls: [], replies: [], held: [], toasts: [], gearClicks: 0 };
    shell.invoke = (command, args) => {
      if (command !== 'ai_fetch_post') return original.call(shell, command, args);
      window.__ai.calls.push(JSON.parse(JSON.stringify(args)));
      const next = window.__ai.replies.shift();
      if (!next) return Promise.reject('test: no scripted reply');
      if (next.hold) return new Promise((resolve, reject) => window.__ai.held.push({ resolve, reject }));
      if (next.closedPort) return original.call(shell, command, { ...args, url: args.url.replace(/^https:\/\/[^/]+/, 'http://127.0.0.1:9') });
      return 'ok' in next ? Promise.resolve(next.ok) : Promise.reject(next.error);
    };
    // A toast shown takes the bare class of its type until the next frame adds "show"; one hiding
    // goes back to it too, so a test reading these holds the page's timers until it has.
    const toast = document.getElementById('toast');
    new MutationObserver(() => {
      if (/^toast-\w+$/.test(toast.className)) window.__ai.toasts.push([toast.textContent, toast.className]);
    }).observe(toast, { attributes: true, attributeFilter: ['class'] });
    document.getElementById('btn-ai-settings').addEventListener('click', () => window.__ai.gearClicks++);
  });
}

async function reload() {
  await page().reload({ waitUntil: 'load' });
  await app.ready();
  await wrapRelay();
}

// A fresh page: these keys in the credential store, this stored configuration (keys empty, as the
// settings dialog writes it; null stores none) and no chat history.
async function setUp({ keys = {}, provider = 'groq', models = {}, config } = {}) {
  for (const [p, key] of Object.entries(keys)) await call('secret_set', { name: `ai_key_${p}`, value: key });
  const stored =
    config !== undefined
      ? config
      : { provider, keys: Object.fromEntries(PROVIDERS.map((p) => [p, { apikey: '', model: models[p] ?? '' }])) };
  await page().evaluate((stored) => {
    localStorage.removeItem('tv_ai_chat_history');
    if (stored === null) localStorage.removeItem('tv_ai_config');
    else localStorage.setItem('tv_ai_config', JSON.stringify(stored));
  }, stored);
  await reload();
}

const chatReply = (text) => JSON.stringify({ id: 'x', choices: [{ index: 0, message: { role: 'assistant', content: text } }] });
const geminiReply = (text) => JSON.stringify({ candidates: [{ content: { role: 'model', parts: [{ text }] } }] });
const replyFor = (provider, text) => ({ ok: provider === 'gemini' ? geminiReply(text) : chatReply(text) });

const isOpen = () => page().$eval('#ai-modal-container', (c) => !c.classList.contains('hidden'));
async function openPanel() {
  if (!(await isOpen())) await page().click('#btn-toggle-ai');
  await page().waitForFunction(() => getComputedStyle(document.getElementById('ai-modal-container')).opacity === '1');
}
const calls = () => page().evaluate(() => window.__ai.calls);
const toasts = () => page().evaluate(() => window.__ai.toasts);
const storedHistory = () => page().evaluate(() => localStorage.getItem('tv_ai_chat_history'));
const promptValue = () => page().$eval('#ai-prompt-input', (t) => t.value);
const rows = () =>
  page().$$eval('#ai-chat-area .ai-msg', (rs) =>
    rs.map((r) => ({
      role: r.classList.contains('user') ? 'user' : 'bot',
      avatar: r.querySelector('.ai-avatar').textContent,
      text: r.querySelector('.ai-user-text')?.innerHTML ?? r.querySelector('.ai-bubble').innerHTML,
    })),
  );

function settled() {
  return page().waitForFunction(
    () => !document.getElementById('ai-prompt-input').disabled && !document.querySelector('.ai-loading-dots'),
    { timeout: 60000 },
  );
}

// Puts the prompt into the text area and sends it with the send button; waits for the request
// (the first send of a page reads the keys from the credential store first) and its outcome.
async function send(prompt, reply) {
  const before = await page().evaluate((reply) => {
    window.__ai.replies.push(reply);
    return window.__ai.calls.length;
  }, reply);
  await page().$eval('#ai-prompt-input', (t, v) => (t.value = v), prompt);
  await page().click('#btn-ai-send');
  await page().waitForFunction((n) => window.__ai.calls.length > n, { timeout: 60000 }, before);
  await settled();
}

describe('provider requests', () => {
  const cases = [
    {
      provider: 'groq',
      url: 'https://api.groq.com/openai/v1/chat/completions',
      headers: { Authorization: `Bearer ${keyOf('groq')}` },
      defaultModel: 'llama-3.3-70b-versatile',
    },
    {
      provider: 'openrouter',
      url: 'https://openrouter.ai/api/v1/chat/completions',
      headers: { Authorization: `Bearer ${keyOf('openrouter')}`, 'HTTP-Referer': 'https://tovalnex.app', 'X-Title': 'Tovalnex Desktop' },
      defaultModel: 'anthropic/claude-3-haiku',
    },
    {
      provider: 'openai',
      url: 'https://api.openai.com/v1/chat/completions',
      headers: { Authorization: `Bearer ${keyOf('openai')}` },
      defaultModel: 'gpt-3.5-turbo',
    },
    {
      provider: 'gemini',
      url: (model) => `https://generativelanguage.googleapis.com/v1beta/models/${model}:generateContent?key=${keyOf('gemini')}`,
      headers: {},
      defaultModel: 'gemini-2.5-flash',
    },
  ];
  for (const { provider, url, headers, defaultModel } of cases) {
    it(`${provider}: address, headers and body, with the default model and with a set one`, async () => {
      await setUp({ keys: { [provider]: keyOf(provider) }, provider });
      await openPanel();
      for (const [model, expectedModel] of [['', defaultModel], ['custom/model-7', 'custom/model-7']]) {
        // The chat reads the configuration afresh on every send.
        await page().evaluate((provider, model) => {
          const config = JSON.parse(localStorage.getItem('tv_ai_config'));
          config.keys[provider].model = model;
          localStorage.setItem('tv_ai_config', JSON.stringify(config));
        }, provider, model);
        await page().click('#btn-clear-ai');
        await send(`Câu hỏi cho ${provider}`, replyFor(provider, `Trả lời từ ${provider}`));
        const sent = (await calls()).at(-1);
        assert.equal(sent.url, typeof url === 'function' ? url(expectedModel) : url);
        assert.deepEqual(sent.headers, headers);
        const body = JSON.parse(sent.body);
        if (provider === 'gemini') {
          assert.deepEqual(body, { contents: [{ role: 'user', parts: [{ text: `Câu hỏi cho ${provider}` }] }] });
        } else {
          assert.deepEqual(body, { model: expectedModel, messages: [{ role: 'user', content: `Câu hỏi cho ${provider}` }], temperature: 0.7 });
        }
        assert.deepEqual(await rows(), [
          { role: 'bot', avatar: '✨', text: GREETING },
          { role: 'user', avatar: '👤', text: `Câu hỏi cho ${provider}` },
          { role: 'bot', avatar: '✨', text: `Trả lời từ ${provider}` },
        ]);
        assert.deepEqual(JSON.parse(await storedHistory()), [
          { role: 'user', content: `Câu hỏi cho ${provider}` },
          { role: 'bot', content: `Trả lời từ ${provider}` },
        ]);
      }
      assert.equal((await calls()).length, 2);
      // The key lives in the credential store only.
      const stored = await page().evaluate(() => Object.values(localStorage).join('\n'));
      assert.equal(stored.includes(keyOf(provider)), false);
    });
  }
});

describe('conversation', () => {
  const historyCases = [
    ['openai', (b) => b.messages, [
      { role: 'user', content: 'Một' },
      { role: 'assistant', content: 'Đáp một' },
      { role: 'user', content: 'Hai' },
    ]],
    ['gemini', (b) => b.contents, [
      { role: 'user', parts: [{ text: 'Một' }] },
      { role: 'model', parts: [{ text: 'Đáp một' }] },
      { role: 'user', parts: [{ text: 'Hai' }] },
    ]],
  ];
  for (const [provider, messagesOf, expected] of historyCases) {
    it(`${provider}: the second prompt carries the first prompt, its reply and itself`, async () => {
      await setUp({ keys: { [provider]: keyOf(provider) }, provider });
      await openPanel();
      await send('Một', replyFor(provider, 'Đáp một'));
      await send('Hai', replyFor(provider, 'Đáp hai'));
      const sent = await calls();
      assert.equal(sent.length, 2);
      assert.deepEqual(messagesOf(JSON.parse(sent[1].body)), expected);
      assert.equal(JSON.parse(await storedHistory()).length, 4);
    });
  }

  it('sends with Enter, breaks the line with Shift+Enter, and sends nothing for a blank prompt', async () => {
    await setUp({ keys: { groq: keyOf('groq') } });
    await openPanel();
    await page().focus('#ai-prompt-input');
    await page().keyboard.type('  \t ');
    await page().keyboard.press('Enter');
    await page().click('#btn-ai-send');
    assert.deepEqual(await calls(), []);
    assert.equal((await rows()).length, 1);
    assert.equal(await storedHistory(), null);

    await page().$eval('#ai-prompt-input', (t) => (t.value = ''));
    await page().focus('#ai-prompt-input');
    await page().keyboard.type('dòng 1');
    await page().keyboard.down('Shift');
    await page().keyboard.press('Enter');
    await page().keyboard.up('Shift');
    await page().keyboard.type('dòng 2');
    assert.equal(await promptValue(), 'dòng 1\ndòng 2');
    assert.deepEqual(await calls(), []);
    await page().evaluate((r) => window.__ai.replies.push(r), replyFor('groq', 'ok'));
    await page().keyboard.press('Enter');
    await page().waitForFunction(() => window.__ai.calls.length === 1, { timeout: 60000 });
    await settled();
    // A blank prompt sent above would have come first, and would show in the chat.
    assert.equal((await calls()).length, 1);
    assert.deepEqual(JSON.parse((await calls())[0].body).messages, [{ role: 'user', content: 'dòng 1\ndòng 2' }]);
    assert.deepEqual((await rows()).map((r) => r.role), ['bot', 'user', 'bot']);
    assert.equal(await promptValue(), '');
    // The user's line break stays a line break on screen.
    assert.equal(await page().$eval('.ai-msg.user .ai-user-text', (t) => t.innerText), 'dòng 1\ndòng 2');
    assert.equal(await page().evaluate(() => document.activeElement.id), 'ai-prompt-input');
  });

  it('disables the text area and the send button while a request is in flight, and shows the loading dots', async () => {
    await setUp({ keys: { groq: keyOf('groq') } });
    await openPanel();
    await page().evaluate(() => window.__ai.replies.push({ hold: true }));
    await page().$eval('#ai-prompt-input', (t) => (t.value = 'Chờ nhé'));
    await page().click('#btn-ai-send');
    await page().waitForFunction(() => window.__ai.held.length === 1);
    assert.deepEqual(
      await page().evaluate(() => [document.getElementById('ai-prompt-input').disabled, document.getElementById('btn-ai-send').disabled]),
      [true, true],
    );
    assert.equal(await page().$$eval('.ai-msg.bot:last-child .ai-loading-dots span', (s) => s.length), 3);
    // The reply goes to its bubble even when the panel was closed meanwhile.
    await page().click('#btn-close-ai');
    await page().evaluate((text) => window.__ai.held[0].resolve(text), chatReply('Xong'));
    await settled();
    assert.equal((await rows()).at(-1).text, 'Xong');
    assert.equal(await isOpen(), false);
  });

  it('shows a reply holding HTML as text, with its line breaks', async () => {
    await setUp({ keys: { groq: keyOf('groq') } });
    await openPanel();
    const reply = '<img src=x id="injected"><b>đậm</b>\nhai & "ba"';
    await send('HTML?', replyFor('groq', reply));
    const bubble = await page().$eval('.ai-msg.bot:last-child .ai-bubble', (b) => ({
      html: b.innerHTML,
      text: b.innerText,
      elements: [...b.querySelectorAll('*')].map((e) => e.tagName),
    }));
    assert.equal(bubble.html, '&lt;img src=x id="injected"&gt;&lt;b&gt;đậm&lt;/b&gt;<br>hai &amp; "ba"');
    assert.deepEqual(bubble.elements, ['BR']);
    assert.equal(bubble.text, '<img src=x id="injected"><b>đậm</b>\nhai & "ba"');
    assert.equal(await page().$('#injected'), null);
    assert.equal(JSON.parse(await storedHistory())[1].content, reply);
  });

  it('shows only the message of a JSON error, keeps the failed prompt out of the history, and offers it again', async () => {
    await setUp({ keys: { openai: keyOf('openai') }, provider: 'openai' });
    await openPanel();
    await send('Được', replyFor('openai', 'Ừ'));
    await send('Hỏng <b>', {
      error: 'API Error (401): {"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}}',
    });
    const error = await page().$eval('.ai-msg.bot:last-child .ai-bubble', (b) => ({
      classes: [...b.classList],
      retry: b.dataset.retryPrompt,
      danger: getComputedStyle(b.querySelector('.ai-error-text')).color,
      hint: getComputedStyle(b.querySelector('.ai-error-hint')).fontSize,
      text: b.innerText,
    }));
    assert.deepEqual(error.classes, ['ai-bubble', 'ai-error-bubble']);
    assert.equal(error.retry, encodeURIComponent('Hỏng <b>'));
    assert.equal(error.text, `Lỗi API: Incorrect API key provided\n${RETRY_HINT}`);
    assert.equal(error.hint, '11px');
    assert.equal(error.danger, await page().evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--danger)';
      document.body.append(probe);
      const color = getComputedStyle(probe).color;
      probe.remove();
      return color;
    }));
    assert.deepEqual(JSON.parse(await storedHistory()), [{ role: 'user', content: 'Được' }, { role: 'bot', content: 'Ừ' }]);
    // The failed prompt stays on screen until the next redraw, but no later request carries it.
    assert.equal((await rows()).length, 5);
    await send('Tiếp', replyFor('openai', 'Tiếp đây'));
    assert.deepEqual(JSON.parse((await calls()).at(-1).body).messages.map((m) => m.content), ['Được', 'Ừ', 'Tiếp']);

    // The round button of the failed prompt puts it back into the text area; nothing is sent.
    const before = (await calls()).length;
    const retry = await page().$$('.ai-msg.user .ai-btn-retry');
    assert.equal(await retry[1].evaluate((b) => [b.title, b.dataset.prompt]).then((v) => v.join('|')), `Gửi lại / Sửa prompt này|${encodeURIComponent('Hỏng <b>')}`);
    await retry[1].click();
    assert.equal(await promptValue(), 'Hỏng <b>');
    assert.equal(await page().evaluate(() => document.activeElement.id), 'ai-prompt-input');
    assert.equal((await calls()).length, before);

    // The error bubble's own menu entry sends the prompt again.
    await page().$eval('#ai-prompt-input', (t) => (t.value = ''));
    const box = await (await page().$('.ai-error-bubble')).boundingBox();
    await page().mouse.click(box.x + 20, box.y + 10, { button: 'right' });
    assert.equal(await page().$eval('#ctx-menu-ai-error', (g) => g.classList.contains('hidden')), false);
    await page().evaluate((r) => window.__ai.replies.push(r), replyFor('openai', 'Lần hai được'));
    await page().click('#ctx-btn-ai-retry');
    await page().waitForFunction((n) => window.__ai.calls.length > n, {}, before);
    await settled();
    assert.deepEqual(JSON.parse((await calls()).at(-1).body).messages.map((m) => m.content), ['Được', 'Ừ', 'Tiếp', 'Tiếp đây', 'Hỏng <b>']);
    assert.equal((await rows()).at(-1).text, 'Lần hai được');
  });

  // The relay itself hides the key of an address it quotes; the chat hides it again in any text
  // that would still carry it, as typed or percent-encoded.
  const keyCases = [
    ['the relay, sent to a closed port', { closedPort: true }, /^Lỗi API: Network error: error sending request for url \(http:\/\/127\.0\.0\.1:9\/v1beta\/models\/gemini-2\.5-flash:generateContent\?key=[^)]+\)$/],
    [
      'a relay text quoting the key',
      { error: `Network error: error sending request for url (https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent?key=${keyOf('gemini')}) [${encodeURIComponent(keyOf('gemini'))}]` },
      /^Lỗi API: Network error: error sending request for url \(https:\/\/generativelanguage\.googleapis\.com\/v1beta\/models\/gemini-2\.5-flash:generateContent\?key=\*\*\*\) \[\*\*\*\]$/,
    ],
  ];
  for (const [label, reply, shown] of keyCases) {
    it(`never shows the Gemini key: ${label}`, async () => {
      await setUp({ keys: { gemini: keyOf('gemini') }, provider: 'gemini' });
      await openPanel();
      await send('Có ai không?', reply);
      assert.match(await page().$eval('.ai-error-bubble .ai-error-text', (t) => t.textContent), shown);
      const everything = await page().evaluate(() => document.documentElement.outerHTML + JSON.stringify(localStorage));
      assert.equal(everything.includes(keyOf('gemini')), false);
      assert.equal(everything.includes(encodeURIComponent(keyOf('gemini'))), false);
      assert.equal(await storedHistory(), '[]');
    });
  }

  // With nothing stored the chat asks for groq's key while the dialog opens on gemini.
  const missingKeyCases = [
    ['nothing stored', null, {}, 'groq', 'gemini'],
    ['openai chosen, only another key stored', { provider: 'openai', keys: Object.fromEntries(PROVIDERS.map((p) => [p, { apikey: '', model: '' }])) }, { groq: keyOf('groq') }, 'openai', 'openai'],
  ];
  for (const [label, config, keys, provider, dialogProvider] of missingKeyCases) {
    it(`asks for a missing key and opens the settings: ${label}`, async () => {
      await setUp({ keys, config });
      await openPanel();
      await page().$eval('#ai-prompt-input', (t) => (t.value = 'Xin chào'));
      await withTimersHeld(page(), 500, async () => {
        await page().click('#btn-ai-send');
        await waitFor(async () => (await toasts()).length > 0, { what: 'missing key toast' });
        assert.deepEqual(await toasts(), [[`Vui lòng nhập API Key cho ${provider}!`, 'toast-error']]);
      });
      // The settings open at the field that is missing, focused.
      await page().waitForFunction(() => document.activeElement?.id === 'ai-apikey');
      assert.equal(await page().$eval('#modal-ai-settings', (d) => d.classList.contains('show')), true);
      assert.equal(await page().$eval('#ai-provider', (s) => s.value), dialogProvider);
      assert.deepEqual(await calls(), []);
      assert.equal(await promptValue(), 'Xin chào');
      assert.equal((await rows()).length, 1);
      assert.equal(await storedHistory(), null);
    });
  }

  it('clears to the greeting alone, for good', async () => {
    await setUp({ keys: { groq: keyOf('groq') } });
    await openPanel();
    await send('Nhớ nhé', replyFor('groq', 'Nhớ rồi'));
    // The panel is drawn, history included, when it first opens after a load.
    await reload();
    await openPanel();
    assert.deepEqual((await rows()).map((r) => r.text), [GREETING, 'Nhớ nhé', 'Nhớ rồi']);
    await page().click('#btn-clear-ai');
    assert.deepEqual(await rows(), [{ role: 'bot', avatar: '✨', text: GREETING }]);
    assert.equal(await storedHistory(), null);
    await reload();
    await openPanel();
    assert.deepEqual(await rows(), [{ role: 'bot', avatar: '✨', text: GREETING }]);
    assert.equal(await storedHistory(), null);
  });

  it('keeps a reply that arrives after clearing out of the new history', async () => {
    await setUp({ keys: { groq: keyOf('groq') } });
    await openPanel();
    await page().evaluate(() => window.__ai.replies.push({ hold: true }, { hold: true }));
    for (const settle of ['resolve', 'reject']) {
      await page().$eval('#ai-prompt-input', (t) => (t.value = 'Trước khi xoá'));
      await page().click('#btn-ai-send');
      await page().waitForFunction(() => window.__ai.held.length === 1);
      await page().click('#btn-clear-ai');
      await page().evaluate((settle, text) => window.__ai.held.shift()[settle](text), settle, settle === 'resolve' ? chatReply('Muộn') : 'API Error (500): x');
      await settled();
      assert.deepEqual(await rows(), [{ role: 'bot', avatar: '✨', text: GREETING }], settle);
      assert.equal(await storedHistory(), null, settle);
    }
  });
});

describe('quick actions', () => {
  it('without a selection: a toast, and the panel stays closed', async () => {
    await setUp();
    await page().evaluate(() => window.getSelection().removeAllRanges());
    const box = await (await page().$('#note-body')).boundingBox();
    await page().mouse.click(box.x + box.width - 10, box.y + 10, { button: 'right' });
    await withTimersHeld(page(), 500, async () => {
      await page().click('#ctx-btn-ai-summarize');
      await waitFor(async () => (await toasts()).length > 0, { what: 'selection toast' });
      assert.deepEqual(await toasts(), [['Vui lòng bôi đen đoạn văn bản cần thao tác!', 'toast-info']]);
    });
    assert.equal(await isOpen(), false);
  });

  const actionCases = [
    ['ctx-btn-ai-ask', '"Xin chào thế giới"\n\n'],
    ['ctx-btn-ai-summarize', 'Tóm tắt đoạn văn bản sau ngắn gọn, súc tích (tiếng Việt):\n\n"Xin chào thế giới"'],
    ['ctx-btn-ai-translate', 'Translate the following text to natural English:\n\n"Xin chào thế giới"'],
    ['ctx-btn-ai-translate-zh', 'Dịch đoạn văn bản sau sang Tiếng Trung Phồn thể (Traditional Chinese) một cách tự nhiên:\n\n"Xin chào thế giới"'],
    ['ctx-btn-ai-translate-vi', 'Dịch đoạn văn bản sau sang Tiếng Việt mượt mà, tự nhiên và dễ mường tượng:\n\n"Xin chào thế giới"'],
  ];
  for (const [entry, prompt] of actionCases) {
    it(`${entry} with a selection opens the panel with its prompt, unsent`, async () => {
      await setUp({ keys: { groq: keyOf('groq') } });
      const box = await page().evaluate(() => {
        const p = document.querySelector('#note-body p');
        const range = document.createRange();
        range.selectNodeContents(p);
        window.getSelection().removeAllRanges();
        window.getSelection().addRange(range);
        const r = p.getBoundingClientRect();
        return { x: r.x + 20, y: r.y + r.height / 2 };
      });
      await page().mouse.click(box.x, box.y, { button: 'right' });
      await page().click(`#${entry}`);
      await page().waitForFunction(() => getComputedStyle(document.getElementById('ai-modal-container')).opacity === '1');
      assert.equal(await promptValue(), prompt);
      assert.deepEqual(
        await page().evaluate(() => {
          const t = document.activeElement;
          return [t.id, t.selectionStart, t.selectionEnd, t.value.length];
        }),
        ['ai-prompt-input', prompt.length, prompt.length, prompt.length],
      );
      assert.deepEqual(await calls(), []);
    });
  }
});

describe('panel', () => {
  it('opens from the toolbar, closes with its button and the overlay but not with Escape, and is out of reach when closed', async () => {
    await setUp();
    const look = () =>
      page().evaluate(() => {
        const c = getComputedStyle(document.getElementById('ai-modal-container'));
        return [c.display, c.visibility, c.pointerEvents];
      });
    assert.deepEqual(await look(), ['block', 'hidden', 'none']);
    await openPanel();
    assert.deepEqual(await look(), ['block', 'visible', 'auto']);
    assert.deepEqual(await rows(), [{ role: 'bot', avatar: '✨', text: GREETING }]);
    await page().keyboard.press('Escape');
    assert.equal(await isOpen(), true);
    await page().click('#btn-close-ai');
    assert.equal(await isOpen(), false);
    await openPanel();
    await page().mouse.click(10, 200);
    assert.equal(await isOpen(), false);
    const texts = await page().evaluate(() => ({
      title: document.getElementById('ai-popup-title').textContent,
      clear: document.getElementById('btn-clear-ai').title,
      close: document.getElementById('btn-close-ai').title,
      placeholder: document.getElementById('ai-prompt-input').placeholder,
      send: document.getElementById('btn-ai-send').title,
    }));
    assert.deepEqual(texts, { title: '✨ Trợ lý AI', clear: 'Xoá lịch sử', close: 'Đóng', placeholder: 'Hỏi AI... (Enter để gửi)', send: 'Gửi (Enter)' });
  });
});
