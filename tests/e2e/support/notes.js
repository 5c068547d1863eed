// Notes files for end-to-end tests: records to seed, the file to read back, an app started and
// past its splash.
import path from 'node:path';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { launchApp, waitFor } from './app.js';

export const notesPath = (home) => path.join(home.appData, 'notes_guest.json');

export const readNotes = (home) => (existsSync(notesPath(home)) ? JSON.parse(readFileSync(notesPath(home), 'utf8')) : []);

export function noteRecord(id, fields = {}) {
  return {
    id,
    title: fields.title ?? id,
    content: fields.content ?? `<p>${id} body</p>`,
    note_type: fields.note_type ?? 'text',
    image_url: fields.image_url ?? null,
    image_local_path: fields.image_local_path ?? null,
    is_pinned: fields.is_pinned ?? false,
    is_deleted: false,
    created_at: fields.created_at ?? '2026-01-01T00:00:00+00:00',
    updated_at: fields.updated_at ?? '2026-01-01T00:00:00+00:00',
  };
}

export function seedNotes(home, notes) {
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(notesPath(home), JSON.stringify(notes, null, 2));
}

export async function launchReady(display, home, options) {
  const app = await launchApp(display, home, options);
  await app.ready();
  return app;
}

// Waits until the notes file passes the check, and returns its notes.
export function waitForNotes(home, check, what) {
  return waitFor(() => {
    const notes = readNotes(home);
    return check(notes) ? notes : null;
  }, { what });
}
