// The page against WCAG 2.2 A/AA as axe-core checks it, in every view and theme with the higher
// contrast setting on; the setting itself, the system's contrast and motion preferences, and the
// focus ring.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, waitFor, holdTimers } from '../support/app.js';
import { launchReady, noteRecord, seedNotes } from '../support/notes.js';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];
const THEMES = ['dark', 'light', 'blue'];
// Colours the writer gave words in a note are the note's own, shown as chosen in every theme.
const WRITERS_COLOURS = [':is(#note-body, .note-preview) [style*="color"]', ':is(#note-body, .note-preview) font[color]'];
const PLAN = 'Kế hoạch tuần';
const SAVED_TOAST = '💾 Đã lưu!';
const PLAN_BODY = [
  '<h2>Việc chính</h2><p>Họp nhóm lúc <b>9 giờ</b>, gửi <a href="https://example.com/bao-cao">báo cáo</a>.</p>',
  '<ul><li>Mua sữa</li><li><span style="color: rgb(82, 196, 26);">Đã đặt vé</span></li></ul>',
  '<blockquote>Ghi nhớ: tuần sau nghỉ lễ.</blockquote><p>Dùng <code>npm ci</code> trước khi chạy thử.</p>',
].join('');

let display;
let home;
let app;
const page = () => app.page;

before(async () => {
  display = await startDisplay();
  home = makeHome();
  seedNotes(home, [
    noteRecord('plan', { title: PLAN, content: PLAN_BODY, updated_at: '2026-03-01T08:00:00+00:00' }),
    noteRecord('old', { title: 'Ghi chú cũ', content: '<p>Không cần nữa.</p>', updated_at: '2026-03-02T08:00:00+00:00' }),
  ]);
  app = await launchReady(display, home);
  // One note in the trash, and a saved edit of the other for its history.
  await openedNote('Ghi chú cũ');
  await page().click('#btn-delete-note');
  await page().click('#btn-confirm-delete');
  await openedNote(PLAN);
  await page().click('#note-body');
  await page().keyboard.type(' Thêm một dòng.');
  await saveByKeys();
});
after(async () => {
  await app?.stop();
  home?.remove();
  await display?.stop();
});

const openedNote = (title) => page().waitForFunction((t) => document.getElementById('note-title').value === t, {}, title);
const isShown = (selector) => page().$eval(selector, (el) => !el.classList.contains('hidden') && el.getClientRects().length > 0);

// Done when the shortcut's own toast has come: the deletion's may still be showing. Its text stays
// once it has faded, so it cannot be missed.
async function saveByKeys() {
  await page().keyboard.down('Control');
  await page().keyboard.press('s');
  await page().keyboard.up('Control');
  await page().waitForFunction((t) => document.getElementById('toast').textContent === t, {}, SAVED_TOAST);
}

// The page's timers of a second or more wait from now on until `releaseTimers`: a toast stays up
// however long a check over it takes.
let releaseHeldTimers = null;
const holdPageTimers = async () => (releaseHeldTimers = await holdTimers(page(), 1000));
const releaseTimers = () => releaseHeldTimers();

// Through the protocol itself: puppeteer's own call knows no prefers-contrast.
let cdp;
async function emulateMedia(features) {
  cdp ??= await page().createCDPSession();
  await cdp.send('Emulation.setEmulatedMedia', { media: '', features });
}

async function reload() {
  await page().reload({ waitUntil: 'load' });
  await app.ready();
}

// Until no transition or finite animation runs: colours read mid-fade would be neither theme's.
const settled = () =>
  page().waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );

async function axeViolations() {
  await settled();
  if (!(await page().evaluate(() => typeof window.axe === 'object'))) await page().evaluate(axeSource);
  return page().evaluate(
    (tags, writersColours) =>
      window.axe.run({ exclude: writersColours }, { runOnly: { type: 'tag', values: tags } }).then((r) =>
        r.violations.map((v) => ({
          id: v.id,
          nodes: v.nodes.map((n) => ({
            target: n.target.join(' '),
            data: n.any.concat(n.all, n.none).map((c) => c.data).find((d) => d && d.contrastRatio !== undefined) ?? null,
          })),
        })),
      ),
    WCAG_TAGS,
    WRITERS_COLOURS,
  );
}

const describeViolations = (violations) =>
  violations
    .map((v) => `${v.id}:\n${v.nodes.map((n) => `  ${n.target}${n.data ? ` ${n.data.fgColor} on ${n.data.bgColor} = ${n.data.contrastRatio}:1 (needs ${n.data.expectedContrastRatio})` : ''}`).join('\n')}`)
    .join('\n');

// WCAG's contrast ratio of two #rrggbb colours.
function contrast(a, b) {
  const luminance = (hex) => {
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

async function setTheme(theme) {
  await page().evaluate((t) => import('/appearance.js').then((m) => m.applyTheme(t)), theme);
  await settled();
}

async function closeWith(key, selector) {
  await page().keyboard.press(key);
  await waitFor(async () => !(await isShown(selector)), { what: `${selector} closed` });
}

// Each view: how it is reached from the open note, and how the page goes back to it.
const VIEWS = [
  { name: 'note open', open: async () => {}, close: async () => {} },
  {
    name: 'find bar open',
    open: async () => {
      await page().click('#note-body');
      await page().keyboard.down('Control');
      await page().keyboard.press('f');
      await page().keyboard.up('Control');
      await page().type('#find-input', 'tuần');
      await waitFor(() => page().$eval('#find-count', (c) => c.textContent !== ''), { what: 'find count' });
    },
    close: () => page().click('#find-close'),
  },
  {
    name: 'context menu open',
    open: async () => {
      const box = await page().$eval('#note-body', (b) => {
        const r = b.getBoundingClientRect();
        return { x: r.left + 40, y: r.top + 20 };
      });
      await page().mouse.click(box.x, box.y, { button: 'right' });
      await waitFor(() => isShown('#custom-context-menu'), { what: 'context menu' });
    },
    close: async () => {
      await page().click('#note-title');
      await waitFor(async () => !(await isShown('#custom-context-menu')), { what: 'context menu closed' });
    },
  },
  {
    name: 'delete dialog',
    open: async () => {
      await page().click('#btn-delete-note');
      await waitFor(() => isShown('#delete-modal'), { what: 'delete dialog' });
    },
    close: () => page().click('#btn-cancel-delete'),
  },
  {
    name: 'settings dialog',
    open: async () => {
      await page().click('#btn-ai-settings');
      await page().waitForFunction(() => document.getElementById('modal-ai-settings').classList.contains('show'));
    },
    close: () => page().click('#btn-close-ai-settings'),
  },
  {
    name: 'AI panel',
    open: async () => {
      await page().click('#btn-toggle-ai');
      await page().waitForFunction(() => getComputedStyle(document.getElementById('ai-modal-container')).opacity === '1');
    },
    close: async () => {
      await page().click('#btn-close-ai');
      await page().waitForFunction(() => document.getElementById('ai-modal-container').classList.contains('hidden'));
    },
  },
  {
    name: 'history dialog',
    open: async () => {
      await page().click('#btn-note-history');
      await waitFor(() => page().$eval('#history-list', (ul) => ul.querySelector('.history-item') !== null), { what: 'history list' });
      await page().click('#history-list .history-item');
      await waitFor(() => page().$eval('#history-preview-body', (b) => b.textContent.includes('Ghi nhớ')), { what: 'preview' });
    },
    close: () => closeWith('Escape', '#history-modal'),
  },
  {
    name: 'trash dialog',
    open: async () => {
      await page().click('#btn-trash');
      await waitFor(() => page().$eval('#trash-list', (ul) => ul.querySelector('.trash-item') !== null), { what: 'trash list' });
    },
    close: () => closeWith('Escape', '#trash-modal'),
  },
  {
    name: 'import and export dialog',
    open: async () => {
      await page().click('#btn-import-export');
      await waitFor(() => isShown('#import-export-modal'), { what: 'import/export dialog' });
      // With the progress of a run showing, as a long import shows it.
      await page().evaluate(() => {
        document.getElementById('import-export-progress').classList.remove('hidden');
        document.getElementById('import-export-progress-text').textContent = 'Đang nhập 4 / 10';
      });
    },
    close: async () => {
      await page().evaluate(() => document.getElementById('import-export-progress').classList.add('hidden'));
      await closeWith('Escape', '#import-export-modal');
    },
  },
  {
    // The open note deleted; the toast's undo brings it back for the next theme.
    name: 'no note',
    open: async () => {
      await holdPageTimers();
      await page().click('#btn-delete-note');
      await page().click('#btn-confirm-delete');
      await waitFor(() => isShown('#welcome-screen'), { what: 'welcome screen' });
    },
    close: async () => {
      await page().click('#btn-toast-undo');
      await openedNote(PLAN);
      await releaseTimers();
    },
  },
];

describe('axe-core over every view with higher contrast on', () => {
  before(async () => {
    await page().evaluate(() => localStorage.setItem('tv_high_contrast', '1'));
    await reload();
    await openedNote(PLAN);
  });

  for (const theme of THEMES) {
    describe(theme, () => {
      before(() => setTheme(theme));
      for (const view of VIEWS) {
        it(`${view.name}: no WCAG 2.2 A/AA violation`, async () => {
          await view.open();
          // The pointer off every item, so that no hover colours are read.
          await page().mouse.move(2, 2);
          const violations = await axeViolations();
          await view.close();
          assert.deepEqual(violations.map((v) => v.id), [], describeViolations(violations));
        });
      }
    });
  }
});

describe('the higher contrast setting', () => {
  const look = () =>
    page().evaluate(() => ({
      on: document.documentElement.classList.contains('high-contrast'),
      stored: localStorage.getItem('tv_high_contrast'),
      tertiary: getComputedStyle(document.documentElement).getPropertyValue('--text-tertiary').trim(),
      count: getComputedStyle(document.getElementById('notes-count')).color,
    }));

  before(async () => {
    await setTheme('dark');
    await page().evaluate(() => localStorage.removeItem('tv_high_contrast'));
    await emulateMedia([{ name: 'prefers-contrast', value: 'no-preference' }]);
    await reload();
  });
  after(() => emulateMedia([]));

  it('is off by default, with the theme\'s own muted colours', async () => {
    assert.deepEqual(await look(), { on: false, stored: null, tertiary: '#50556a', count: 'rgb(80, 85, 106)' });
  });

  it('applies at once from the settings dialog and lasts across a reload, as "1" and "0"', async () => {
    await page().click('#btn-ai-settings');
    await page().waitForFunction(() => document.getElementById('modal-ai-settings').classList.contains('show'));
    assert.equal(await page().$eval('#setting-high-contrast', (c) => c.checked), false);
    assert.equal(await page().$eval('label[for="setting-high-contrast"]', (l) => l.textContent.trim()), 'Tăng độ tương phản');
    await page().click('#setting-high-contrast');
    await settled();
    // Before saving or closing the dialog.
    assert.deepEqual(await look(), { on: true, stored: '1', tertiary: '#8f93a6', count: 'rgb(143, 147, 166)' });
    await page().click('#btn-close-ai-settings');

    await reload();
    assert.deepEqual(await look(), { on: true, stored: '1', tertiary: '#8f93a6', count: 'rgb(143, 147, 166)' });
    await page().click('#btn-ai-settings');
    await page().waitForFunction(() => document.getElementById('modal-ai-settings').classList.contains('show'));
    assert.equal(await page().$eval('#setting-high-contrast', (c) => c.checked), true);
    await page().click('#setting-high-contrast');
    assert.deepEqual((await look()).stored, '0');
    await page().click('#btn-close-ai-settings');

    await reload();
    assert.deepEqual(await look(), { on: false, stored: '0', tertiary: '#50556a', count: 'rgb(80, 85, 106)' });
  });

  it('follows the system\'s wish for more contrast until the user chooses', async () => {
    await emulateMedia([{ name: 'prefers-contrast', value: 'more' }]);
    // A choice of "off" stands against the system.
    await page().evaluate(() => localStorage.setItem('tv_high_contrast', '0'));
    await reload();
    assert.equal((await look()).on, false);

    await page().evaluate(() => localStorage.removeItem('tv_high_contrast'));
    await reload();
    assert.deepEqual(await look(), { on: true, stored: null, tertiary: '#8f93a6', count: 'rgb(143, 147, 166)' });
    // A change of the system's wish while the page runs.
    await emulateMedia([{ name: 'prefers-contrast', value: 'no-preference' }]);
    await waitFor(async () => !(await look()).on, { what: 'contrast back off' });
  });
});

describe('motion and focus', () => {
  after(() => emulateMedia([]));

  const motion = () =>
    page().evaluate(() => {
      const style = (id) => getComputedStyle(document.getElementById(id));
      return {
        body: getComputedStyle(document.body).transitionDuration,
        sidebar: style('sidebar').transitionDuration,
        item: getComputedStyle(document.querySelector('#notes-list .note-item')).animationDuration,
        welcome: style('welcome-icon').animationDuration,
      };
    });

  it('turns the page\'s animations and transitions off when the system asks for reduced motion', async () => {
    await emulateMedia([{ name: 'prefers-reduced-motion', value: 'no-preference' }]);
    assert.deepEqual(await motion(), { body: '0.35s, 0.35s', sidebar: '0.28s, 0.28s, 0.35s, 0.35s', item: '0.2s', welcome: '3s' });
    await emulateMedia([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    assert.deepEqual(await motion(), { body: '0s', sidebar: '0s', item: '0s', welcome: '0s' });
  });

  it('rings whatever has the keyboard focus in the accent colour, in every theme', async () => {
    await openedNote(PLAN);
    for (const theme of THEMES) {
      await setTheme(theme);
      // A key pressed first: focus moved by a script after that counts as keyboard focus.
      await page().keyboard.press('Shift');
      const rings = await page().evaluate(() => {
        const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
        const probe = document.createElement('div');
        probe.style.color = accent;
        document.body.append(probe);
        const accentRgb = getComputedStyle(probe).color;
        probe.remove();
        const ring = (el) => {
          el.focus();
          const s = getComputedStyle(el);
          return el.matches(':focus-visible') ? `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor === accentRgb}` : 'not focused';
        };
        return ['search-input', 'search-fold-toggle', 'btn-ai-settings', 'btn-trash', 'btn-new-note', 'note-title', 'note-body'].map(
          (id) => `${id}: ${ring(document.getElementById(id))}`,
        );
      });
      // The note's title and body show their caret instead of a frame around the whole note.
      assert.deepEqual(
        rings,
        [
          ...['search-input', 'search-fold-toggle', 'btn-ai-settings', 'btn-trash', 'btn-new-note'].map((id) => `${id}: solid 2px true`),
          ...['note-title', 'note-body'].map((id) => `${id}: none 0px false`),
        ],
        theme,
      );
      // The ring against the surfaces it is drawn on.
      const surfaces = await page().evaluate(() => {
        const s = getComputedStyle(document.documentElement);
        return ['--accent', '--bg-base', '--bg-sidebar', '--bg-editor', '--bg-card'].map((n) => s.getPropertyValue(n).trim());
      });
      const [accent, ...backgrounds] = surfaces;
      for (const background of backgrounds) {
        assert.ok(contrast(accent, background) >= 3, `${theme}: ${accent} on ${background} is ${contrast(accent, background).toFixed(2)}:1`);
      }
    }
  });

  it('shows the main view with higher contrast looking like the theme, only its muted text stronger', async () => {
    // Kept for a look by eye, in a folder of this run's own.
    const shots = mkdtempSync(path.join(tmpdir(), 'tovalnex-contrast-shots-'));
    await emulateMedia([]);
    for (const theme of THEMES) {
      await setTheme(theme);
      const tokens = {};
      for (const on of [false, true]) {
        await page().evaluate((v) => import('/appearance.js').then((m) => m.setHighContrast(v)), on);
        await page().mouse.move(2, 2);
        await settled();
        await page().screenshot({ path: path.join(shots, `main-${theme}-${on ? 'high' : 'normal'}.png`) });
        tokens[on] = await page().evaluate(() => {
          const s = getComputedStyle(document.documentElement);
          const rules = (sheet) => {
            try {
              return [...sheet.cssRules];
            } catch {
              return []; // the web font's sheet, from elsewhere
            }
          };
          const names = [...document.styleSheets].flatMap(rules).flatMap((r) => [...(r.style ?? [])]).filter((n) => n.startsWith('--'));
          return Object.fromEntries([...new Set(names)].map((n) => [n, s.getPropertyValue(n).trim()]));
        });
      }
      const changed = Object.keys(tokens.true).filter((n) => tokens.true[n] !== tokens.false[n]);
      assert.ok(changed.length > 0, theme);
      assert.deepEqual(changed.filter((n) => !['--text-secondary', '--text-tertiary', '--text-placeholder'].includes(n)), [], theme);
    }
    console.log(`screenshots in ${shots}`);
  });
});
