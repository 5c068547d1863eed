import { invoke } from './bridge.js';

const $ = (id) => document.getElementById(id);

function initTitleBar() {
  $('titlebar-minimize').addEventListener('click', () => invoke('window_minimize').catch(() => {}));
  $('titlebar-maximize').addEventListener('click', () => invoke('window_maximize').catch(() => {}));
  $('titlebar-close').addEventListener('click', () => invoke('window_close').catch(() => {}));
}

async function loadNotes() {
  const notes = await invoke('get_notes');
  $('notes-count').textContent = `${notes.length} ghi chú`;
  const list = $('notes-list');
  list.replaceChildren();
  for (const note of notes) {
    const item = document.createElement('li');
    item.className = 'note-item';
    item.textContent = note.title || 'Không có tiêu đề';
    list.appendChild(item);
  }
}

document.addEventListener('DOMContentLoaded', () => {
  initTitleBar();
  loadNotes().catch(() => {});
});
