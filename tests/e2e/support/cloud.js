// A stand-in for the cloud service on loopback: records every request and answers as the test
// scripts it.
import http from 'node:http';

export async function startCloud() {
  const requests = [];
  let handler = () => ({ body: { success: true, pulled: [], server_time: '2026-01-01 00:00:00' } });
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try {
        body = JSON.parse(text);
      } catch {}
      const request = { method: req.method, path: req.url, body, size: text.length };
      requests.push(request);
      try {
        const answer = (await handler(request)) ?? {};
        if (answer.destroy) return req.socket.destroy();
        res.writeHead(answer.status ?? 200, { 'Content-Type': answer.contentType ?? 'application/json' });
        res.end(typeof answer.raw === 'string' ? answer.raw : JSON.stringify(answer.body ?? {}));
      } catch (e) {
        res.writeHead(500);
        res.end(String(e));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    base: `http://127.0.0.1:${port}/api`,
    requests,
    // The answers to come: a function of the request giving {status, body} or {raw} or {destroy}.
    respond(fn) {
      handler = fn;
    },
    syncRequests: () => requests.filter((r) => r.path === '/api/v1/notes' && r.body?.action === 'sync'),
    deleteRequests: () => requests.filter((r) => r.path === '/api/v1/notes' && r.body?.action === 'delete'),
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}
