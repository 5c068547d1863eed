// The history the app keeps of earlier versions, as the files on disk show it: retention applied
// in the background after start-up, a line torn by a crash dropped, and the app killed while it
// writes revisions losing no acknowledged save.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync, appendFileSync } from 'node:fs';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, waitFor } from '../support/app.js';
import { noteRecord, seedNotes, launchReady, readNotes } from '../support/notes.js';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

const DAY = 24 * 60 * 60 * 1000;
const historyFolder = (home) => path.join(home.appData, 'notes_guest.history');
const monthFile = (ms) => `${new Date(ms).toISOString().slice(0, 7)}.jsonl`;

let serial = 0;
function revisionLine(noteId, takenAt, reason, title) {
  serial += 1;
  return (
    JSON.stringify({
      rev: `${takenAt}-seed${serial}`,
      note_id: noteId,
      taken_at: takenAt,
      reason,
      device: 'máy cũ',
      title,
      content: `<p>${title}</p>`,
      note_type: 'text',
      image_url: null,
      image_local_path: null,
      updated_at: new Date(takenAt - 1000).toISOString(),
    }) + '\n'
  );
}

// Writes revisions into the month files their times name.
function seedHistory(home, revisions) {
  mkdirSync(historyFolder(home), { recursive: true });
  for (const r of revisions) appendFileSync(path.join(historyFolder(home), monthFile(r.takenAt)), revisionLine(r.note, r.takenAt, r.reason, r.title));
}

const listed = async (app, id) => {
  const r = await app.invoke('list_note_revisions', { id });
  assert.equal(r.ok, true, r.error);
  return r.value;
};

test('after start-up the app thins an old history by the retention rules, in the background', async () => {
  const home = makeHome();
  const now = Date.now();
  const hour = DAY / 24;
  // From noon (UTC) of the day `ageDays` ago, going back `stepMs` each: the days a series touches
  // do not depend on the hour the test runs.
  const noonOf = (ageDays) => Math.floor((now - ageDays * DAY) / DAY) * DAY + 12 * hour;
  const series = (note, count, ageDays, stepMs, reason = 'edit') =>
    Array.from({ length: count }, (_, i) => ({ note, takenAt: noonOf(ageDays) - i * stepMs, reason, title: `${note} ${i}` }));
  // note, its revisions, and the titles that must stay (newest first).
  const cases = [
    { note: 'tre', revisions: series('tre', 15, 5, hour), kept: 15 },
    { note: 'cung-ngay', revisions: series('cung-ngay', 13, 45, 60_000), kept: 10 },
    { note: 'moi-ngay-mot', revisions: [...series('moi-ngay-mot', 10, 1, hour), ...series('moi-ngay-mot', 3, 40, DAY)], kept: 13 },
    { note: 'qua-han', revisions: [...series('qua-han', 10, 1, hour), ...series('qua-han', 4, 200, DAY)], kept: 10 },
    { note: 'dong-bo', revisions: [...series('dong-bo', 10, 1, hour), ...series('dong-bo', 5, 100, 60_000, 'sync')], kept: 15 },
    { note: 'xoa-cu', revisions: [...series('xoa-cu', 10, 1, hour), ...series('xoa-cu', 2, 190, hour, 'delete')], kept: 10 },
  ];
  seedNotes(home, cases.map((c) => noteRecord(c.note)));
  seedHistory(home, cases.flatMap((c) => c.revisions));
  // A crash cut the last write short.
  const newest = path.join(historyFolder(home), monthFile(noonOf(1)));
  const whole = readFileSync(newest, 'utf8');
  appendFileSync(newest, revisionLine('tre', now, 'edit', 'cắt dở').slice(0, 50));

  const app = await launchReady(display, home);
  try {
    // Nothing asks for it: compaction runs by itself once the window is up.
    await waitFor(async () => (await listed(app, 'qua-han')).length === 10, { what: 'the history compacted', timeout: 60000 });
    for (const c of cases) {
      const revisions = await listed(app, c.note);
      assert.equal(revisions.length, c.kept, c.note);
      const expected = [...c.revisions].sort((a, b) => b.takenAt - a.takenAt).slice(0, c.kept);
      assert.deepEqual(revisions.map((r) => r.title), expected.map((r) => r.title), c.note);
    }
    assert.ok(!readFileSync(newest, 'utf8').includes('cắt dở'), 'the torn line is gone');
    assert.equal(readFileSync(newest, 'utf8'), whole);
    // Each line left is a whole revision.
    for (const name of readdirSync(historyFolder(home))) {
      const text = readFileSync(path.join(historyFolder(home), name), 'utf8');
      assert.ok(text.endsWith('\n'), name);
      for (const line of text.trimEnd().split('\n')) assert.ok(JSON.parse(line).rev, name);
    }
    // A revision read back whole, from a file the compaction rewrote.
    const [oldest] = (await listed(app, 'dong-bo')).slice(-1);
    const read = await app.invoke('get_note_revision', { rev: oldest.rev });
    assert.equal(read.ok, true, read.error);
    assert.equal(read.value.reason, 'sync');
    assert.equal(read.value.device, 'máy cũ');
    assert.equal(read.value.content, `<p>${oldest.title}</p>`);
  } finally {
    await app.stop();
    home.remove();
  }
});

// Steps each round takes before its kill: the first round's reach the first note.
const STEPS_BEFORE_KILL = [3, 40, 170, 300];

test('killed again and again while it keeps revisions, the app loses no acknowledged change and its history stays readable', async () => {
  const home = makeHome();
  const ids = Array.from({ length: 120 }, (_, i) => `n${i}`);
  const body = '<p>' + 'Chữ cần giữ lại. '.repeat(60) + '</p>';
  seedNotes(home, ids.map((id) => noteRecord(id, { content: body })));
  try {
    for (let round = 0; round < 4; round++) {
      const app = await launchApp(display, home);
      // Each note in turn deleted and brought back from the trash, one command at a time: every
      // step keeps a revision before it saves.
      await app.page.evaluate((ids) => {
        window.__acked = {};
        window.__steps = 0;
        window.__stop = false;
        (async () => {
          for (let n = 0; !window.__stop; n++) {
            const id = ids[Math.floor(n / 2) % ids.length];
            const [command, state] = n % 2 === 0 ? ['delete_note', 'deleted'] : ['restore_deleted_note', 'visible'];
            const done = await window.__TOVALNEX__.invoke(command, { id }).then(() => true, () => false);
            if (done) window.__acked[id] = state;
            window.__steps += 1;
          }
        })();
      }, ids);
      // The kill comes after a number of steps that differs from round to round, whatever the
      // machine's speed; where exactly it lands in the writes under way is left to chance.
      const steps = STEPS_BEFORE_KILL[round];
      await waitFor(() => app.page.evaluate((n) => window.__steps >= n, steps), { what: `${steps} steps done`, timeout: 60000, interval: 20 });
      // Taken with the stop, so that at most the command under way when the kill comes is unacknowledged.
      const acked = await app.page.evaluate(() => {
        window.__stop = true;
        return { ...window.__acked };
      });
      app.proc.kill('SIGKILL');
      await app.exited;

      const notes = readNotes(home);
      assert.deepEqual(notes.map((n) => n.id), ids, `round ${round}: notes lost or reordered`);
      // Only the note being worked on when the kill came may be a step ahead of what was acknowledged.
      const ahead = notes.filter((n) => acked[n.id] && (acked[n.id] === 'deleted') !== n.is_deleted);
      assert.ok(ahead.length <= 1, `round ${round}: ${ahead.length} notes differ from what was acknowledged`);
      for (const n of notes) assert.equal(n.content, body);

      // Every line but a torn last one is a whole revision.
      for (const name of readdirSync(historyFolder(home))) {
        const lines = readFileSync(path.join(historyFolder(home), name), 'utf8').split('\n');
        const last = lines.pop();
        for (const line of lines) assert.ok(JSON.parse(line).rev, `round ${round}: ${name}`);
        if (last) assert.throws(() => JSON.parse(last), `round ${round}: a whole last line without its line end`);
      }
      // Make every note visible again for the next round.
      const fixed = readNotes(home).map((n) => ({ ...n, is_deleted: false }));
      seedNotes(home, fixed);
    }

    const app = await launchReady(display, home);
    try {
      const deletes = (await listed(app, 'n0')).filter((r) => r.reason === 'delete');
      assert.ok(deletes.length >= 1, 'the first note was deleted at least once and its version kept');
      const read = await app.invoke('get_note_revision', { rev: deletes[0].rev });
      assert.equal(read.ok, true, read.error);
      assert.equal(read.value.content, body);
    } finally {
      await app.stop();
    }
  } finally {
    home.remove();
  }
});
