// Debian's nginx in front of a tovalnex-server, as docs/deploy.md sets it up (without TLS: the app
// checks certificates, and a test certificate is no one's), in a folder of its own on a free
// loopback port. Resolves to { origin, base (the app's API base), accessLog, stop }.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort, waitFor } from './app.js';

export const nginxBinary = process.env.TOVALNEX_NGINX_BIN || '/usr/sbin/nginx';

// The server block of docs/deploy.md, for plain HTTP on `port`, passing to `upstream`.
function config(folder, port, upstream, mark) {
  const at = (name) => path.join(folder, name);
  return `daemon off;
master_process off;
worker_processes 1;
pid ${at('nginx.pid')};
error_log ${at('error.log')} info;
events { worker_connections 512; }
http {
  access_log ${at('access.log')};
  client_body_temp_path ${at('body')};
  proxy_temp_path ${at('proxy')};
  fastcgi_temp_path ${at('fastcgi')};
  uwsgi_temp_path ${at('uwsgi')};
  scgi_temp_path ${at('scgi')};
  upstream tovalnex { server ${upstream}; keepalive 16; }
  limit_conn_zone $binary_remote_addr zone=tovalnex_conn:10m;
  limit_req_zone $binary_remote_addr zone=tovalnex_req:10m rate=20r/s;
  server {
    listen 127.0.0.1:${port};
    server_name 127.0.0.1;
    client_max_body_size 64m;
    client_body_timeout 20s;
    client_header_timeout 20s;
    send_timeout 60s;
    # Answers the mark of this start only: the port is this nginx's and no other program's.
    location = /started-${mark} { return 200 "${mark}"; }
    location /api/ {
      limit_conn tovalnex_conn 20;
      limit_req zone=tovalnex_req burst=40 nodelay;
      proxy_pass http://tovalnex;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      # $host alone drops the port, which this test's proxy has and a proxy on 443 does not.
      proxy_set_header Host $http_host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
      proxy_read_timeout 60s;
      proxy_send_timeout 60s;
    }
  }
}
`;
}

// Started on a free port, tried again on another when that one was taken meanwhile.
export async function startNginx(upstreamOrigin) {
  const upstream = new URL(upstreamOrigin).host;
  for (let attempt = 1; ; attempt++) {
    const folder = mkdtempSync(path.join(os.tmpdir(), 'tovalnex-e2e-nginx-'));
    const port = await freePort();
    const mark = randomBytes(8).toString('hex');
    writeFileSync(path.join(folder, 'nginx.conf'), config(folder, port, upstream, mark));
    const proc = spawn(nginxBinary, ['-p', folder, '-c', path.join(folder, 'nginx.conf')], { stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    let exited = null;
    proc.stderr.on('data', (d) => (said += d));
    const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve((exited = code ?? signal))));
    const errors = () => (existsSync(path.join(folder, 'error.log')) ? readFileSync(path.join(folder, 'error.log'), 'utf8') : '') + said;
    const stop = async () => {
      if (exited === null) proc.kill('SIGTERM');
      await ended;
      rmSync(folder, { recursive: true, force: true });
    };
    try {
      await waitFor(
        () => {
          if (exited !== null) throw new Error(`nginx ended (${exited}): ${errors()}`);
          return fetch(`http://127.0.0.1:${port}/started-${mark}`).then(
            async (res) => res.ok && (await res.text()) === mark,
            () => false,
          );
        },
        { timeout: 60000, what: `nginx listening on ${port}` },
      );
    } catch (e) {
      const clash = /Address already in use/.test(errors());
      await stop();
      if (clash && attempt < 5) continue;
      throw e;
    }
    const origin = `http://127.0.0.1:${port}`;
    return {
      origin,
      base: `${origin}/api`,
      accessLog: () => readFileSync(path.join(folder, 'access.log'), 'utf8'),
      stop,
    };
  }
}
