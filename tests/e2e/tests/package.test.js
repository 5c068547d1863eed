// The app as users get it: the command line that answers without a window, the start without a
// display or as root, and the Debian package installed, started from its menu entry and removed.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDisplay, makeHome, launchApp, appBinary, repoRoot, run, waitFor, x } from '../support/app.js';

const version = /project\(tovalnex VERSION (\S+)/.exec(readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8'))[1];
const isRoot = process.getuid() === 0;
const noDisplay = /^tovalnex: no graphical display found \(neither DISPLAY nor WAYLAND_DISPLAY is set\)[^\n]*\.\n$/;
const rootLine = "tovalnex: running as root, so the web engine's sandbox is turned off (Chromium refuses to sandbox root).";

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display.stop();
});

// Runs the program to its end (a window that opened by mistake is killed by the timeout, and the
// case fails) and gives back its exit code and both outputs.
async function runToEnd(binary, args, env) {
  try {
    const { stdout, stderr } = await run(binary, args, { env, timeout: 30000 });
    return { code: 0, stdout, stderr };
  } catch (e) {
    if (e.stdout === undefined) throw e;
    // Ended by a signal (a crash, or the timeout): its name stands for the exit code.
    return { code: typeof e.code === 'number' ? e.code : e.signal, stdout: e.stdout, stderr: e.stderr };
  }
}

describe('command line', () => {
  let home;
  before(() => {
    home = makeHome();
  });
  after(() => home.remove());

  // No display in any case: a login over ssh, a build server, a container.
  const cases = [
    { args: ['--version'], code: 0, stdout: `Tovalnex ${version}\n`, stderr: '' },
    { args: ['-v'], code: 0, stdout: `Tovalnex ${version}\n`, stderr: '' },
    { args: ['--help'], code: 0, stdout: /^Usage: tovalnex \[options\]\n[\s\S]*--version[\s\S]*\n$/, stderr: '' },
    { args: ['-h'], code: 0, stdout: /^Usage: tovalnex \[options\]\n/, stderr: '' },
    { args: ['-platform', 'offscreen', '--version'], code: 0, stdout: `Tovalnex ${version}\n`, stderr: '' },
    { args: [], code: 1, stdout: '', stderr: noDisplay },
    { args: [], env: { QT_QPA_PLATFORM: 'xcb' }, code: 1, stdout: '', stderr: noDisplay },
    { args: ['-platform', 'wayland'], code: 1, stdout: '', stderr: noDisplay },
  ];
  for (const c of cases) {
    const env = c.env ? ` ${JSON.stringify(c.env)}` : '';
    it(`${["tovalnex", ...c.args].join(" ")}${env} without a display exits with ${c.code}`, async () => {
      const result = await runToEnd(appBinary, c.args, {
        PATH: process.env.PATH,
        HOME: home.home,
        XDG_DATA_HOME: home.dataHome,
        XDG_RUNTIME_DIR: home.home,
        ...c.env,
      });
      assert.equal(result.code, c.code, result.stderr);
      for (const stream of ['stdout', 'stderr']) {
        if (c[stream] instanceof RegExp) assert.match(result[stream], c[stream], stream);
        else assert.equal(result[stream], c[stream], stream);
      }
    });
  }

  it('starts without a display on a platform that needs none', async () => {
    const app = await launchApp(display, home, { args: ['-platform', 'offscreen'], env: { DISPLAY: undefined } });
    try {
      assert.equal(await app.page.evaluate(() => typeof window.__TOVALNEX__.invoke), 'function');
      assert.doesNotMatch(app.stderr(), /no graphical display/);
    } finally {
      await app.stop();
    }
  });
});

// The command lines of the app's web engine processes (its children).
function webEngineProcesses(pid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The parent's id follows the command name, which is in parentheses and may hold spaces.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      // Chromium rewrites its processes' titles, joining the arguments with spaces.
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replaceAll('\0', ' ').trim().split(' ');
      if (parent === pid && args[0].endsWith('/QtWebEngineProcess')) children.push(args);
    } catch {
      // Ended while being read.
    }
  }
  return children;
}

describe('web engine sandbox', { skip: isRoot ? false : 'the test process does not run as root' }, () => {
  // As root and with the variable left out, the app turns the sandbox off itself and says so
  // once; a choice made through the variable stands and needs no word; another user keeps it.
  const asNobody = ['--reuid=nobody', '--regid=nogroup', '--clear-groups', '--', appBinary];
  const cases = [
    { who: 'root', sandboxVariable: undefined, line: true, sandboxed: false },
    { who: 'root', sandboxVariable: '1', line: false, sandboxed: false },
    { who: 'nobody', sandboxVariable: undefined, line: false, sandboxed: true },
  ];
  for (const c of cases) {
    const variable = c.sandboxVariable === undefined ? 'unset' : `=${c.sandboxVariable}`;
    it(`run by ${c.who} with QTWEBENGINE_DISABLE_SANDBOX ${variable}, the window opens ${c.sandboxed ? 'sandboxed' : 'without the sandbox'}`, async () => {
      const home = makeHome();
      if (c.who !== 'root') execFileSync('chown', ['-R', `${c.who}:`, home.home]);
      const app = await launchApp(display, home, {
        ...(c.who === 'root' ? {} : { binary: 'setpriv', args: asNobody }),
        // No session bus to start on the user's behalf.
        env: { QTWEBENGINE_DISABLE_SANDBOX: c.sandboxVariable, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' },
      });
      try {
        assert.ok(await app.windowId());
        const lines = app.stderr().split('\n');
        assert.equal(lines.filter((l) => l === rootLine).length, c.line ? 1 : 0, app.stderr());
        if (c.line) assert.equal(lines[0], rootLine);
        const engines = await waitFor(() => {
          const found = webEngineProcesses(app.proc.pid);
          return found.length ? found : null;
        }, { what: 'web engine processes' });
        for (const args of engines) assert.equal(args.includes('--no-sandbox'), !c.sandboxed, args.join(' '));
      } finally {
        await app.stop();
        home.remove();
      }
    });
  }
});

// Installing needs root, or sudo without a password. A tovalnex already installed here is the
// user's and is left alone (told once the machine's package lock below is held, since another
// test run may be in the middle of its own install).
function packageSkipReason() {
  if (!isRoot) {
    try {
      execFileSync('sudo', ['-n', 'true'], { stdio: 'ignore' });
    } catch {
      return 'installing a package needs root or sudo without a password';
    }
  }
  return false;
}

// The package is machine-wide: two test runs on one machine take turns with it, holding this lock
// (flock(1) on a file) from before the install until after the removal.
const MACHINE_LOCK = '/var/lock/tovalnex-package-test.lock';
async function takeMachineLock() {
  const holder = spawn('flock', ['--exclusive', MACHINE_LOCK, '-c', 'echo held; exec cat'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let said = '';
  holder.stderr.on('data', (d) => (said += d));
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (d) => String(d).includes('held') && resolve());
    holder.on('exit', (code) => reject(new Error(`flock ${MACHINE_LOCK} exited with ${code}: ${said}`)));
  });
  return () => holder.stdin.end();
}

function installedStatus() {
  try {
    return execFileSync('dpkg-query', ['-W', '-f=${Status}', 'tovalnex'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return 'not-installed';
  }
}

// apt waits for the package manager's lock (another program installing meanwhile) instead of
// failing at once.
const APT_LOCK_WAIT = ['-o', 'DPkg::Lock::Timeout=600'];
const apt = (args) => asAdmin('apt-get', [...APT_LOCK_WAIT, ...args]);
const asAdmin = (command, args) =>
  run(isRoot ? command : 'sudo', isRoot ? args : ['-n', command, ...args], {
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
    timeout: 600000,
  });

// The package scripts/test.sh made (TOVALNEX_DEB), or one made now from the dev build tree.
function packageFile(scratch) {
  if (process.env.TOVALNEX_DEB) return process.env.TOVALNEX_DEB;
  execFileSync('cpack', ['--config', path.join(repoRoot, 'build/dev/CPackConfig.cmake'), '-B', scratch], { stdio: 'ignore' });
  const deb = readdirSync(scratch).find((f) => /^tovalnex_.*\.deb$/.test(f));
  assert.ok(deb, `cpack made no tovalnex package in ${scratch}`);
  return path.join(scratch, deb);
}

// The width and height a PNG file declares in its header.
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.toString('latin1', 1, 4), 'PNG', `${file} is a PNG`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

function desktopEntry(file) {
  const entry = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) entry[m[1]] = m[2];
  }
  return entry;
}

describe('Debian package', { skip: packageSkipReason() }, () => {
  const desktopFile = '/usr/share/applications/com.kestrav.tovalnex.desktop';
  const iconSizes = [16, 32, 48, 64, 128, 256];
  const expected = [
    '/usr/bin/tovalnex',
    desktopFile,
    '/usr/share/metainfo/com.kestrav.tovalnex.metainfo.xml',
    '/usr/share/doc/tovalnex/copyright',
    '/usr/share/icons/hicolor/scalable/apps/com.kestrav.tovalnex.svg',
    ...iconSizes.map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/com.kestrav.tovalnex.png`),
  ];
  let scratch;
  let home;
  let releaseMachine = null;
  let installedHere = false;
  before(async () => {
    scratch = mkdtempSync(path.join(tmpdir(), 'tovalnex-deb-'));
    home = makeHome();
    releaseMachine = await takeMachineLock();
  });
  after(async () => {
    // A failed case must not leave the package on the machine.
    try {
      if (installedHere && installedStatus() === 'install ok installed') await apt(['remove', '-y', 'tovalnex']);
    } finally {
      releaseMachine?.();
      rmSync(scratch, { recursive: true, force: true });
      home.remove();
    }
  });

  it('installs with apt, starts from its menu entry, and is removed without a trace', async (t) => {
    if (installedStatus() === 'install ok installed') return t.skip('a tovalnex package is already installed on this machine');
    const deb = packageFile(scratch);
    // Recommended extras are left out: the package's hard dependencies alone must start the app.
    installedHere = true;
    await apt(['install', '-y', '--no-install-recommends', path.resolve(deb)]);
    assert.equal(installedStatus(), 'install ok installed');

    const owned = (await run('dpkg-query', ['-L', 'tovalnex'])).stdout.split('\n').filter(Boolean);
    const files = owned.filter((f) => statSync(f).isFile());
    assert.deepEqual(files.filter((f) => expected.includes(f)).sort(), [...expected].sort());
    for (const size of iconSizes) {
      assert.deepEqual(pngSize(`/usr/share/icons/hicolor/${size}x${size}/apps/com.kestrav.tovalnex.png`), { width: size, height: size });
    }
    assert.match(readFileSync('/usr/share/doc/tovalnex/copyright', 'utf8'), /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/);
    const metainfo = readFileSync('/usr/share/metainfo/com.kestrav.tovalnex.metainfo.xml', 'utf8');
    assert.match(metainfo, new RegExp(`<release version="${version.replaceAll('.', '\\.')}" date="\\d{4}-\\d{2}-\\d{2}"/>`));
    assert.equal((await run('/usr/bin/tovalnex', ['--version'])).stdout, `Tovalnex ${version}\n`);

    const entry = desktopEntry(desktopFile);
    assert.equal(entry.Icon, 'com.kestrav.tovalnex');
    // The Exec line as a launcher runs it: field codes dropped, the program found on PATH.
    const [program, ...args] = entry.Exec.split(' ').filter((word) => word && !/^%[a-zA-Z]$/.test(word));
    assert.equal((await run('sh', ['-c', `command -v ${program}`])).stdout.trim(), '/usr/bin/tovalnex');
    const app = await launchApp(display, home, {
      binary: program,
      args,
      // As root the installed app must manage the sandbox on its own.
      env: isRoot ? { QTWEBENGINE_DISABLE_SANDBOX: undefined } : {},
    });
    try {
      const id = await app.windowId();
      assert.equal((await x(display, 'xdotool', ['getwindowname', id])).trim(), 'Tovalnex');
      // A launcher matches the window to its menu entry by the class of WM_CLASS.
      const wmClass = /WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"/.exec(await x(display, 'xprop', ['-id', id, 'WM_CLASS']));
      assert.ok(wmClass, 'the window has a WM_CLASS');
      assert.equal(wmClass[2], entry.StartupWMClass);
      assert.equal(await app.page.evaluate(() => typeof window.__TOVALNEX__.invoke), 'function');
    } finally {
      await app.stop();
    }

    await apt(['remove', '-y', 'tovalnex']);
    assert.notEqual(installedStatus(), 'install ok installed');
    assert.deepEqual(files.filter((f) => existsSync(f)), []);
  });
});
