// The network commands through the real app's bridge, against a loopback server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startDisplay, makeHome, launchApp, waitFor } from '../support/app.js';

let display;
let server;
let base;
const received = [];
let releaseSlow;

before(async () => {
  display = await startDisplay();
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      const send = (status, text, type = 'application/json') => {
        res.writeHead(status, { 'Content-Type': type });
        res.end(text);
      };
      if (req.url === '/api/v1/slow') {
        releaseSlow = () => {
          releaseSlow = null;
          send(200, '{"slow":true}');
        };
      } else if (req.url === '/api/v1/notes') {
        send(200, JSON.stringify({ success: true, pulled: [], server_time: '2026-12-14 10:00:00' }));
      } else if (req.url === '/api/v1/denied') {
        send(401, '<html>nope</html>', 'text/html');
      } else if (req.url === '/api/v1/upload') {
        send(500, '{"success":false,"message":"quota"}');
      } else if (req.url === '/ai') {
        send(429, '{\n  "error": {"message": "rate limited"}\n}');
      } else {
        send(404, 'missing', 'text/plain');
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  try {
    releaseSlow?.();
    server.close();
  } finally {
    await display.stop();
  }
});

describe('network commands', () => {
  let home;
  let app;
  before(async () => {
    home = makeHome();
    app = await launchApp(display, home, {
      env: { TOVALNEX_API_BASE: `${base}/api`, TOVALNEX_SESSION_TOKEN: 'tok-123' },
    });
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('completes the body, posts it as JSON and answers the reply', async () => {
    received.length = 0;
    const r = await app.invoke('api_post_secure', {
      endpoint: 'v1/notes',
      body: { action: 'delete', clientId: 'c1', product_code: 'X', session_token: 'forged' },
    });
    assert.deepEqual(r, { ok: true, value: { success: true, pulled: [], server_time: '2026-12-14 10:00:00' } });
    const [req] = received;
    assert.equal(req.method, 'POST');
    assert.equal(req.url, '/api/v1/notes');
    assert.equal(req.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(req.body), { action: 'delete', clientId: 'c1', product_code: 'TOVALNEX', session_token: 'tok-123' });
  });

  it('maps failures to their error texts', async () => {
    assert.deepEqual(await app.invoke('api_post_secure', { endpoint: 'v1/denied', body: null }), { ok: false, error: 'Lỗi xác thực' });
    assert.deepEqual(await app.invoke('api_post_secure', { endpoint: 'v1/other', body: {} }), {
      ok: false,
      error: 'Kết nối bị can thiệp (Unhandled HTTP Status: 404)',
    });
    assert.deepEqual(await app.invoke('upload_image', { imageBase64: 'data:image/png;base64,AAAA', filename: 'paste.png' }), {
      ok: true,
      value: { success: false, message: 'quota' },
    });
    assert.deepEqual(await app.invoke('ai_fetch_post', { url: `${base}/ai`, headers: { Authorization: 'Bearer k' }, body: '{}' }), {
      ok: false,
      error: 'API Error (429): {\n  "error": {"message": "rate limited"}\n}',
    });
    const closed = await app.invoke('ai_fetch_post', { url: 'http://127.0.0.1:9/x', headers: {}, body: '' });
    assert.equal(closed.ok, false);
    assert.equal(closed.error, 'Network error: error sending request for url (http://127.0.0.1:9/x)');
  });

  it('keeps the window and local commands responsive during a slow request', async () => {
    releaseSlow = null;
    await app.page.evaluate(() => {
      window.__slow = window.__TOVALNEX__.invoke('api_post_secure', { endpoint: 'v1/slow', body: {} }).then((v) => {
        window.__slowDone = true;
        return v;
      });
    });
    // The server holds the slow request until the test lets it go: a local command asked
    // meanwhile answers while it is still in flight.
    await waitFor(() => releaseSlow, { what: 'the slow request at the server' });
    try {
      const local = await app.page.evaluate(async () => {
        const notes = await window.__TOVALNEX__.invoke('get_notes');
        return { notes, slowDone: window.__slowDone === true };
      });
      assert.deepEqual(local, { notes: [], slowDone: false });
    } finally {
      releaseSlow?.();
    }
    assert.deepEqual(await app.page.evaluate(() => window.__slow), { slow: true });
  });
});
