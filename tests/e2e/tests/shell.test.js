// The desktop shell: window, bridge, navigation lock, link opener, persistence, exit.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { startDisplay, makeHome, launchApp, geometry, waitFor, x } from '../support/app.js';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display.stop();
});

describe('window', () => {
  let home;
  let app;
  before(async () => {
    home = makeHome();
    app = await launchApp(display, home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  const sameGeometry = (a, b) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
  // The window's geometry once it is as `wanted` says; a failure tells the last one seen.
  async function geometryOnce(id, wanted, what) {
    let last;
    try {
      return await waitFor(async () => {
        last = await geometry(display, id);
        return wanted(last) ? last : null;
      }, { what });
    } catch (e) {
      throw new Error(`${e.message}; the window was at ${JSON.stringify(last)}`);
    }
  }

  // Gives the page the keyboard, as a click in the window does. (Activated again right after it was
  // minimised, the window has the focus of the window manager but the page may not get it.)
  async function focus(id) {
    if (await app.page.evaluate(() => document.hasFocus())) return;
    const g = await geometry(display, id);
    const spot = await app.page.evaluate(() => {
      const area = document.getElementById('welcome-screen').getBoundingClientRect();
      const at = { x: Math.round(area.right - 20), y: Math.round(area.bottom - 20) };
      return document.elementFromPoint(at.x, at.y)?.id === 'welcome-screen' ? at : null;
    });
    assert.ok(spot, 'an empty spot of the welcome screen to click');
    await x(display, 'xdotool', ['mousemove', String(g.x + spot.x), String(g.y + spot.y), 'click', '1']);
    await waitFor(() => app.page.evaluate(() => document.hasFocus()), { what: 'the window focused' });
  }

  // Drags with the left button from one screen point to another. The window manager takes a drag
  // over only once the app has asked it to, which on a loaded machine may be a while after the
  // press; its grab takes the keyboard from the window, which the page sees as a blur. Until then
  // the pointer stays where it was pressed (the place the drag is measured from), and then it is
  // nudged half way until the window follows, so that no motion goes by before the grab.
  async function drag(id, from, to) {
    await focus(id);
    await app.page.evaluate(() => {
      window.__dragGrabbed = false;
      window.addEventListener('blur', () => (window.__dragGrabbed = true), { once: true });
    });
    const before = await geometry(display, id);
    await x(display, 'xdotool', ['mousemove', String(from.x), String(from.y)]);
    await x(display, 'xdotool', ['mousedown', '1']);
    await waitFor(() => app.page.evaluate(() => window.__dragGrabbed), { what: 'the window manager taking the drag over' });
    const half = { x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2) };
    let nudge = 0;
    await waitFor(async () => {
      nudge = 1 - nudge;
      await x(display, 'xdotool', ['mousemove', String(half.x + nudge), String(half.y)]);
      return !sameGeometry(await geometry(display, id), before);
    }, { what: 'the window following the pointer' });
    await x(display, 'xdotool', ['mousemove', String(to.x), String(to.y)]);
    await x(display, 'xdotool', ['mouseup', '1']);
  }

  it('opens frameless at 1000 x 550, centred, with a minimum of 800 x 500', async () => {
    const id = await app.windowId();
    const g = await waitFor(async () => {
      const g = await geometry(display, id);
      return g.state === 'IsViewable' && g.width === 1000 ? g : null;
    }, { what: 'window mapped' });
    assert.equal(g.width, 1000);
    assert.equal(g.height, 550);
    assert.equal(g.x, (display.width - 1000) / 2);
    assert.equal(g.y, (display.height - 550) / 2);
    const title = await x(display, 'xdotool', ['getwindowname', id]);
    assert.equal(title.trim(), 'Tovalnex');
    // No system frame: the window manager draws nothing around it.
    const extents = await x(display, 'xprop', ['-id', id, '_NET_FRAME_EXTENTS']);
    assert.match(extents, /= 0, 0, 0, 0/);
    // The app icon, and a taskbar entry (not a tool or skip-taskbar window).
    assert.match(await x(display, 'xprop', ['-id', id, '_NET_WM_ICON']), /_NET_WM_ICON\(CARDINAL\) =/);
    assert.doesNotMatch(await x(display, 'xprop', ['-id', id, '_NET_WM_STATE']), /SKIP_TASKBAR/);
    const hints = await x(display, 'xprop', ['-id', id, 'WM_NORMAL_HINTS']);
    assert.match(hints, /minimum size: 800 by 500/);
    // The window manager refuses a size below the minimum: asked for less, it gives the minimum.
    await x(display, 'xdotool', ['windowsize', id, '300', '200']);
    await geometryOnce(id, (g) => g.width === 800 && g.height === 500, 'the window held at 800 x 500');
    // Back as it opened, for the tests after this one.
    await x(display, 'xdotool', ['windowsize', id, '1000', '550']);
    await geometryOnce(id, (g) => g.width === 1000 && g.height === 550, 'the window back at 1000 x 550');
  });

  it('maximises and restores through window_maximize and the title bar button', async () => {
    const id = await app.windowId();
    assert.deepEqual(await app.invoke('window_maximize'), { ok: true, value: null });
    await waitFor(async () => (await geometry(display, id)).width === display.width, { what: 'maximised' });
    // The button names what it will do: restore, once maximised.
    const name = () => app.page.$eval('#titlebar-maximize', (b) => [b.title, b.getAttribute('aria-label')]);
    await waitFor(async () => (await name())[0] === 'Khôi phục', { what: 'the button named Khôi phục' });
    assert.deepEqual(await name(), ['Khôi phục', 'Khôi phục']);
    await app.page.click('#titlebar-maximize');
    const restored = await waitFor(async () => {
      const g = await geometry(display, id);
      return g.width === 1000 ? g : null;
    }, { what: 'restored' });
    assert.equal(restored.height, 550);
    await waitFor(async () => (await name())[0] === 'Phóng to', { what: 'the button named Phóng to again' });
  });

  it('minimises through the title bar button', async () => {
    const id = await app.windowId();
    await app.page.click('#titlebar-minimize');
    await waitFor(async () => (await x(display, 'xprop', ['-id', id, '_NET_WM_STATE'])).includes('_NET_WM_STATE_HIDDEN'), { what: 'minimised' });
    await x(display, 'xdotool', ['windowactivate', id]);
    // Shown again, for the tests after this one.
    await waitFor(async () => !(await x(display, 'xprop', ['-id', id, '_NET_WM_STATE'])).includes('_NET_WM_STATE_HIDDEN'), { what: 'shown again' });
    await geometryOnce(id, (g) => g.state === 'IsViewable', 'the window viewable');
  });

  it('moves with the title bar drag region and resizes from its edge', async () => {
    const id = await app.windowId();
    const start = await geometry(display, id);
    // Press on a free part of the title bar (not a button) and drag.
    await drag(id, { x: start.x + 300, y: start.y + 15 }, { x: start.x + 380, y: start.y + 95 });
    const moved = await geometryOnce(id, (g) => g.x === start.x + 80 && g.y === start.y + 80, 'the window moved by 80, 80');
    assert.equal(moved.width, start.width);
    assert.equal(moved.height, start.height);

    // Right edge: drag it 120 px to the right.
    const edgeX = moved.x + moved.width - 2;
    const edgeY = moved.y + 300;
    await drag(id, { x: edgeX, y: edgeY }, { x: edgeX + 120, y: edgeY });
    const resized = await geometryOnce(id, (g) => g.width === moved.width + 120, 'the window 120 px wider');
    assert.equal(resized.x, moved.x);
    assert.equal(resized.height, moved.height);
  });
});

describe('bridge', () => {
  let home;
  let app;
  before(async () => {
    home = makeHome();
    app = await launchApp(display, home);
  });
  after(async () => {
    await app.stop();
    home.remove();
  });

  it('answers commands with JSON and rejects bad calls with plain text', async () => {
    assert.deepEqual(await app.invoke('get_app_data_path'), { ok: true, value: home.appData });
    assert.deepEqual(await app.invoke('no_such_command', {}), { ok: false, error: 'Command no_such_command not found' });
    assert.deepEqual(await app.invoke('plugin:clipboard-manager|read_text', {}), {
      ok: false,
      error: 'Command plugin:clipboard-manager|read_text not allowed by ACL',
    });
    assert.deepEqual(await app.invoke('update_note', { title: 't', content: 'c' }), {
      ok: false,
      error: 'invalid args `id` for command `update_note`: command update_note missing required key id',
    });
  });

  it('keeps notes across calls: create, list, update, delete', async () => {
    const created = await app.invoke('create_note', { title: 'Xin chào', content: '<p>một</p>' });
    assert.equal(created.ok, true, created.error);
    assert.equal(created.value.title, 'Xin chào');
    const id = created.value.id;
    const updated = await app.invoke('update_note', { id, title: 'Đã sửa', content: '<p>hai</p>', isPinned: true });
    assert.equal(updated.value.is_pinned, true);
    const listed = await app.invoke('get_notes');
    assert.deepEqual(listed.value.map((n) => [n.id, n.title]), [[id, 'Đã sửa']]);
    // The page script takes invoke at load: after a reload it lists the note straight away.
    await app.page.reload({ waitUntil: 'load' });
    await app.page.waitForFunction(() => document.getElementById('notes-count').textContent === '1 ghi chú');
    assert.deepEqual(await app.invoke('delete_note', { id }), { ok: true, value: null });
    assert.deepEqual((await app.invoke('get_notes')).value, []);
  });

  it('carries large answers whole (they travel outside the web channel)', async () => {
    const content = '<p>' + 'Chữ Việt có dấu, "ngoặc kép" \\ và \u2028 ký tự lạ 📝 '.repeat(3000) + '</p>';
    const created = await app.invoke('create_note', { title: 'Lớn', content });
    assert.equal(created.ok, true, created.error);
    assert.equal(created.value.content, content);
    const many = await app.page.evaluate(async () => {
      const all = await Promise.all([1, 2, 3].map(() => window.__TOVALNEX__.invoke('get_notes')));
      return all.map((notes) => notes.map((n) => n.content.length));
    });
    assert.deepEqual(many, [[content.length], [content.length], [content.length]]);
    const listed = await app.invoke('get_notes');
    assert.equal(listed.value[0].content, content);
    await app.invoke('delete_note', { id: created.value.id });
  });

  it('serves the page files, falling back to index.html for unknown paths', async () => {
    const page = await app.browser.newPage().catch(() => null);
    const target = page ?? app.page;
    await target.goto('tovalnex://app/no/such/page', { waitUntil: 'load' });
    assert.equal(await target.title(), 'Tovalnex — Ghi Chú Thông Minh');
    assert.equal(await target.evaluate(() => getComputedStyle(document.body).overflow), 'hidden');
    if (page) await page.close();
  });

  it('runs no inline script that arrives as markup', async () => {
    const ran = await app.page.evaluate(async () => {
      const div = document.createElement('div');
      div.innerHTML = '<img src="data:," onerror="window.__ran = 1">';
      // The handler attribute comes before this listener: once this one has run, so would it have.
      const failed = new Promise((resolve) => div.firstChild.addEventListener('error', resolve, { once: true }));
      document.body.appendChild(div);
      await failed;
      return window.__ran;
    });
    assert.equal(ran, undefined);
  });

  it('never navigates away from the app and hands outside links to the system', async () => {
    const startUrl = app.page.url();
    await app.page.evaluate(() => {
      for (const [id, href, target] of [
        ['ctrl-link', 'https://example.com/ctrl', ''],
        ['plain-link', 'https://example.com/plain', ''],
        ['blank-link', 'mailto:someone@example.com', '_blank'],
        ['file-link', 'file:///etc/passwd', '_blank'],
      ]) {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        if (target) a.target = target;
        a.textContent = id;
        a.style.cssText = 'position:fixed;left:400px;top:' + (100 + 30 * document.querySelectorAll('a').length) + 'px;z-index:99';
        document.body.appendChild(a);
      }
    });
    await app.page.keyboard.down('Control');
    await app.page.click('#ctrl-link');
    await app.page.keyboard.up('Control');
    await app.page.click('#plain-link');
    await app.page.click('#blank-link');
    await app.page.click('#file-link');
    await app.page.evaluate(() => {
      location.href = 'https://example.com/scripted';
    });
    // A last link handed out after all of the above: once the system has it, they were dealt with.
    await app.page.evaluate(() => {
      const a = document.createElement('a');
      a.id = 'last-link';
      a.href = 'https://example.com/last';
      a.target = '_blank';
      a.textContent = 'last-link';
      a.style.cssText = 'position:fixed;left:400px;top:' + (100 + 30 * document.querySelectorAll('a').length) + 'px;z-index:99';
      document.body.appendChild(a);
    });
    await app.page.click('#last-link');
    const expected = ['https://example.com/ctrl', 'https://example.com/last', 'mailto:someone@example.com'];
    await waitFor(() => expected.every((link) => home.openedLinks().includes(link)), { what: 'links opened' });
    assert.equal(app.page.url(), startUrl);
    assert.equal(await app.page.evaluate(() => document.getElementById('ctrl-link') !== null), true);
    assert.deepEqual(home.openedLinks().sort(), expected);
  });
});

describe('lifetime', () => {
  it('keeps local storage across restarts and exits with code 0 by exit_app', async () => {
    const home = makeHome();
    try {
      let app = await launchApp(display, home);
      await app.page.evaluate(() => localStorage.setItem('tv_theme', 'light'));
      app.invoke('exit_app').catch(() => {});
      assert.deepEqual(await app.exited, { code: 0, signal: null });
      app = await launchApp(display, home);
      assert.equal(await app.page.evaluate(() => localStorage.getItem('tv_theme')), 'light');
      await app.stop();
    } finally {
      home.remove();
    }
  });

  // The page either saves from its unload handler (a save that starts after a short await of its
  // own) or registers a beforeClose hook whose promise the shell waits for.
  const roads = [
    ['window_close', 'unload handler'],
    ['title bar button', 'beforeClose hook'],
    ['system close', 'unload handler'],
  ];
  for (const [road, saver] of roads) {
    it(`exits with code 0 by ${road}, after the page's pending save (${saver})`, async () => {
      const home = makeHome();
      try {
        const app = await launchApp(display, home);
        await app.page.evaluate((saver) => {
          const save = () => window.__TOVALNEX__.invoke('create_note', { title: 'saved at close', content: '' });
          if (saver === 'unload handler') {
            window.addEventListener('beforeunload', () => {
              Promise.resolve().then(() => new Promise((r) => setTimeout(r, 10))).then(save);
            });
          } else {
            window.__TOVALNEX__.beforeClose = () => new Promise((r) => setTimeout(r, 300)).then(save);
          }
        }, saver);
        if (road === 'window_close') app.invoke('window_close').catch(() => {});
        else if (road === 'title bar button') await app.page.click('#titlebar-close');
        else await x(display, 'wmctrl', ['-i', '-c', await app.windowId()]);
        assert.deepEqual(await app.exited, { code: 0, signal: null });
        const notes = JSON.parse(readFileSync(path.join(home.appData, 'notes_guest.json'), 'utf8'));
        assert.deepEqual(notes.map((n) => n.title), ['saved at close']);
      } finally {
        home.remove();
      }
    });
  }
});
