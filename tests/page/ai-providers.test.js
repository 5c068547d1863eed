// The AI providers' requests and replies, run by node as they run in the page.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { apiErrorMessage, buildAiRequest, hideSecret, parseAiReply, quickActionPrompt } from '../../ui/ai-providers.js';

const history = [
  { role: 'user', content: 'Chào "bạn"\nhai dòng' },
  { role: 'bot', content: 'Xin chào!' },
  { role: 'user', content: 'Tiếp <b>nhé</b>' },
];

describe('buildAiRequest', () => {
  const chatMessages = [
    { role: 'user', content: 'Chào "bạn"\nhai dòng' },
    { role: 'assistant', content: 'Xin chào!' },
    { role: 'user', content: 'Tiếp <b>nhé</b>' },
  ];
  const cases = [
    {
      provider: 'groq',
      url: 'https://api.groq.com/openai/v1/chat/completions',
      headers: { Authorization: 'Bearer k-groq' },
      defaultModel: 'llama-3.3-70b-versatile',
    },
    {
      provider: 'openrouter',
      url: 'https://openrouter.ai/api/v1/chat/completions',
      headers: { Authorization: 'Bearer k-openrouter', 'HTTP-Referer': 'https://tovalnex.app', 'X-Title': 'Tovalnex Desktop' },
      defaultModel: 'anthropic/claude-3-haiku',
    },
    {
      provider: 'openai',
      url: 'https://api.openai.com/v1/chat/completions',
      headers: { Authorization: 'Bearer k-openai' },
      defaultModel: 'gpt-3.5-turbo',
    },
  ];
  for (const { provider, url, headers, defaultModel } of cases) {
    for (const [label, model, expectedModel] of [
      ['the default model', '', defaultModel],
      ['the model as typed', 'my/model-1', 'my/model-1'],
    ]) {
      it(`${provider} with ${label}`, () => {
        const request = buildAiRequest(provider, { apikey: `k-${provider}`, model }, history);
        assert.deepEqual(Object.keys(request).sort(), ['body', 'headers', 'url']);
        assert.equal(request.url, url);
        assert.deepEqual(request.headers, headers);
        assert.equal(typeof request.body, 'string');
        assert.deepEqual(JSON.parse(request.body), { model: expectedModel, messages: chatMessages, temperature: 0.7 });
        assert.deepEqual(Object.keys(JSON.parse(request.body)), ['model', 'messages', 'temperature']);
      });
    }
  }

  for (const [label, model, expectedModel] of [
    ['the default model', '', 'gemini-2.5-flash'],
    ['the model as typed', 'gemini-x/y', 'gemini-x/y'],
  ]) {
    it(`gemini with ${label}: key and model in the address as typed, no headers`, () => {
      const request = buildAiRequest('gemini', { apikey: 'AIza+k/ey', model }, history);
      assert.equal(request.url, `https://generativelanguage.googleapis.com/v1beta/models/${expectedModel}:generateContent?key=AIza+k/ey`);
      assert.deepEqual(request.headers, {});
      assert.deepEqual(JSON.parse(request.body), {
        contents: [
          { role: 'user', parts: [{ text: 'Chào "bạn"\nhai dòng' }] },
          { role: 'model', parts: [{ text: 'Xin chào!' }] },
          { role: 'user', parts: [{ text: 'Tiếp <b>nhé</b>' }] },
        ],
      });
    });
  }

  it('maps every role other than "user" to the assistant side', () => {
    const odd = [{ role: 'assistant', content: 'a' }, { role: 'x', content: 'b' }, { role: 'user', content: 'c' }];
    assert.deepEqual(JSON.parse(buildAiRequest('openai', { apikey: 'k', model: '' }, odd).body).messages.map((m) => m.role), ['assistant', 'assistant', 'user']);
    assert.deepEqual(JSON.parse(buildAiRequest('gemini', { apikey: 'k', model: '' }, odd).body).contents.map((m) => m.role), ['model', 'model', 'user']);
  });

  it('refuses a provider it does not know', () => {
    for (const provider of ['mistral', 'toString', '']) {
      assert.throws(() => buildAiRequest(provider, { apikey: 'k', model: '' }, history), { message: `Nhà cung cấp AI không hợp lệ: ${provider}` });
    }
  });
});

describe('parseAiReply', () => {
  const chat = (body) => JSON.stringify(body);
  const cases = [
    // [provider, answer text, reply or {error}]
    ['groq', chat({ choices: [{ message: { role: 'assistant', content: 'Trả lời\n<i>x</i>' } }] }), 'Trả lời\n<i>x</i>'],
    ['openai', chat({ choices: [{ message: { content: '' } }] }), ''],
    ['openrouter', chat({ choices: [] }), { error: 'Lỗi API OpenAI/Groq/OpenRouter' }],
    ['openai', chat({ error: { message: 'Rate limit reached' } }), { error: 'Rate limit reached' }],
    ['groq', chat({ choices: [{}], error: { message: 'no message' } }), { error: 'no message' }],
    ['groq', chat({ choices: [{ message: {} }] }), { error: 'Lỗi API OpenAI/Groq/OpenRouter' }],
    ['openai', chat({ error: { code: 1 } }), { error: 'Lỗi API OpenAI/Groq/OpenRouter' }],
    ['openai', 'null', { error: 'Lỗi API OpenAI/Groq/OpenRouter' }],
    ['gemini', chat({ candidates: [{ content: { parts: [{ text: 'Gemini nói' }], role: 'model' } }] }), 'Gemini nói'],
    ['gemini', chat({ candidates: [] }), { error: 'Lỗi API Gemini' }],
    ['gemini', chat({ error: { code: 400, message: 'API key not valid.' } }), { error: 'API key not valid.' }],
    ['gemini', chat({ candidates: [{ finishReason: 'SAFETY' }] }), { error: 'Lỗi API Gemini' }],
    ['gemini', chat({ candidates: [{ content: { role: 'model' }, finishReason: 'MAX_TOKENS' }] }), { error: 'Lỗi API Gemini' }],
    ['gemini', chat({}), { error: 'Lỗi API Gemini' }],
  ];
  for (const [provider, text, expected] of cases) {
    it(`${provider}: ${text}`, () => {
      if (typeof expected === 'string') assert.equal(parseAiReply(provider, text), expected);
      else assert.throws(() => parseAiReply(provider, text), { message: expected.error });
    });
  }
  it('fails on an answer that is not JSON', () => {
    assert.throws(() => parseAiReply('groq', '<html>502</html>'), SyntaxError);
  });
});

describe('apiErrorMessage', () => {
  const cases = [
    ['one-line JSON with error.message', 'API Error (401): {"error":{"message":"Invalid API Key","type":"invalid_request_error"}}', 'Invalid API Key'],
    ['no blank after the colon', 'API Error (429):{"error":{"message":"slow down"}}', 'slow down'],
    ['inside a longer text', 'Error: API Error (500): {"error": {"message": "boom"}}', 'boom'],
    ['one-line JSON without error.message', 'API Error (400): {"detail":"bad"}', 'API Error (400): {"detail":"bad"}'],
    ['error.message not text', 'API Error (400): {"error":{"message":42}}', 'API Error (400): {"error":{"message":42}}'],
    ['a body over several lines', 'API Error (400): {\n  "error": {"message": "rate limited"}\n}', 'API Error (400): {\n  "error": {"message": "rate limited"}\n}'],
    ['a body that is no JSON', 'API Error (502): <html>Bad gateway</html>', 'API Error (502): <html>Bad gateway</html>'],
    ['braces that are no JSON', 'API Error (500): {oops}', 'API Error (500): {oops}'],
    ['no relay error at all', 'Network error: error sending request for url (https://x)', 'Network error: error sending request for url (https://x)'],
  ];
  for (const [label, text, expected] of cases) {
    it(label, () => assert.equal(apiErrorMessage(text), expected));
  }
});

describe('hideSecret', () => {
  it('replaces every occurrence of the key, as typed and percent-encoded', () => {
    const text = 'Network error: error sending request for url (https://h/m:generateContent?key=a+b/c) a+b/c a%2Bb%2Fc';
    assert.equal(hideSecret(text, 'a+b/c'), 'Network error: error sending request for url (https://h/m:generateContent?key=***) *** ***');
  });
  it('leaves the text alone without a key', () => {
    assert.equal(hideSecret('API Error (401): x', ''), 'API Error (401): x');
  });
});

describe('quickActionPrompt', () => {
  const cases = [
    ['summarize', 'Tóm tắt đoạn văn bản sau ngắn gọn, súc tích (tiếng Việt):\n\n"chữ"'],
    ['translate', 'Translate the following text to natural English:\n\n"chữ"'],
    ['translate_zh', 'Dịch đoạn văn bản sau sang Tiếng Trung Phồn thể (Traditional Chinese) một cách tự nhiên:\n\n"chữ"'],
    ['translate_vi', 'Dịch đoạn văn bản sau sang Tiếng Việt mượt mà, tự nhiên và dễ mường tượng:\n\n"chữ"'],
    ['ask', '"chữ"\n\n'],
    ['other', '"chữ"\n\n'],
    ['constructor', '"chữ"\n\n'],
  ];
  for (const [action, prompt] of cases) {
    it(action, () => assert.equal(quickActionPrompt(action, 'chữ'), prompt));
  }
});
