// The notes file survives the app being killed at any moment while it saves.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, sleep, waitFor } from '../support/app.js';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display.stop();
});

describe('durability', () => {
  it('leaves the notes file whole when killed repeatedly during saves', async () => {
    const home = makeHome();
    const file = path.join(home.appData, 'notes_guest.json');
    const body = '<p>' + 'Nội dung ghi chú dài. '.repeat(90) + '</p>';
    try {
      let app = await launchApp(display, home);
      for (let i = 0; i < 300; i++) {
        const r = await app.invoke('create_note', { title: `Ghi chú ${i}`, content: body });
        assert.equal(r.ok, true, r.error);
      }
      await app.stop();
      const ids = JSON.parse(readFileSync(file, 'utf8')).map((n) => n.id);

      for (let round = 0; round < 6; round++) {
        app = await launchApp(display, home);
        // Autosave-like traffic: a steady stream of updates, none awaited by the page.
        await app.page.evaluate((ids, round, body) => {
          let n = 0;
          window.__stopSaving = false;
          const tick = () => {
            if (window.__stopSaving) return;
            const id = ids[n % ids.length];
            window.__TOVALNEX__.invoke('update_note', { id, title: `r${round} ${n}`, content: body }).catch(() => {});
            n++;
            setTimeout(tick, 0);
          };
          tick();
        }, ids, round, body);
        // Once this round's saves reach the file, killed at a moment drawn for the round: the file
        // must be whole wherever in the stream the kill lands.
        await waitFor(() => readFileSync(file, 'utf8').includes(`"r${round} `), { timeout: 60000, what: `round ${round}'s saves on disk` });
        await sleep(Math.floor(Math.random() * 900));
        app.proc.kill('SIGKILL');
        await app.exited;

        assert.ok(existsSync(file), `round ${round}: notes file missing`);
        const notes = JSON.parse(readFileSync(file, 'utf8'));
        assert.deepEqual(notes.map((n) => n.id), ids, `round ${round}: notes lost or reordered`);
        for (const n of notes) assert.equal(n.content, body);
      }
    } finally {
      home.remove();
    }
  });
});
