// A throwaway PostgreSQL server for one test file, started (and removed again) by the server tests'
// own tests/server/with-postgres.sh, which stays alive as long as its standard input is open.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { repoRoot, waitFor } from './app.js';

// { url, stop } of a database on it, or null when PostgreSQL is not installed here.
export async function startPostgres() {
  const wrapper = path.join(repoRoot, 'tests/server/with-postgres.sh');
  const proc = spawn(
    wrapper,
    ['sh', '-c', 'printf "pg %s %s %s\\n" "${TOVALNEX_TEST_PG_HOST:--}" "${TOVALNEX_TEST_PG_PORT:--}" "${TOVALNEX_TEST_PG_USER:--}"; exec cat >/dev/null'],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  let out = '';
  let err = '';
  let exited = null;
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err += d));
  const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve((exited = code ?? signal))));
  // Closing its input ends `cat`, and the wrapper then stops the server and removes its folder.
  const stop = async () => {
    proc.stdin.end();
    await ended;
  };
  const line = await waitFor(
    () => {
      if (exited !== null) throw new Error(`with-postgres.sh ended (${exited}): ${err}`);
      return /^pg (\S+) (\S+) (\S+)$/m.exec(out);
    },
    { timeout: 90000, what: 'the throwaway PostgreSQL server' },
  );
  const [, host, port, user] = line;
  if (host === '-') {
    await stop();
    return null;
  }
  return { url: `postgresql://${user}@/postgres?host=${host}&port=${port}`, stop };
}
