// The web sandbox in a headless browser, served once without cross-origin isolation (the
// one-thread module) and once with it (the module with threads): the page comes up and
// keeps drawing, the pointer draws walls that undo takes back, the controls change the
// picture at once, the grid re-grids, and every preset steps to the same bits as the native
// core. Exits 77 (skipped) where the browser, the test's node_modules or the site is missing.
//
//   HYDROVA_WEB_SITE=build-web/site HYDROVA_WEB_NATIVE=build/apps/lbweb/lbweb-checksums \
//     node tests/web/sandbox.test.mjs
// CHROMIUM names the browser (else chromium on the PATH); HYDROVA_WEB_SCREENSHOT the picture
// it takes of the page (build-web/sandbox.png).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import http from 'node:http';
import { existsSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const site = path.resolve(process.env.HYDROVA_WEB_SITE ?? process.argv[2] ?? path.join(root, 'build-web/site'));
const native = process.env.HYDROVA_WEB_NATIVE ?? path.join(root, 'build/apps/lbweb/lbweb-checksums');
const screenshot = path.resolve(process.env.HYDROVA_WEB_SCREENSHOT ?? path.join(root, 'build-web/sandbox.png'));
const checksumSteps = 1000;
const readyWithinMs = 2000;
const answerWithinMs = 100;
const callTimeoutMs = 90_000;  // one call into the page on a loaded two-core machine

function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(77);
}

function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    if (dir && existsSync(candidate)) return candidate;
  }
  return null;
}

const browserPath = process.env.CHROMIUM || onPath('chromium');
if (!browserPath || !existsSync(browserPath)) skip('no chromium (on the PATH, or CHROMIUM=/path/to/chromium)');
if (!existsSync(path.join(here, 'node_modules/playwright-core')))
  skip(`no node_modules in ${here} (npm ci --no-audit --no-fund there)`);
for (const file of ['index.html', 'sandbox.js', 'hydrova-web.js', 'hydrova-web-threads.js'])
  if (!existsSync(path.join(site, file))) skip(`no ${file} in the site folder ${site} (scripts/build-web makes it)`);

const { chromium } = createRequire(import.meta.url)('playwright-core');

// The native core's bits of every preset, read while the browser starts.
const nativeChecksums = promisify(execFile)(native, ['--steps', String(checksumSteps)], { maxBuffer: 1 << 20 })
  .then(({ stdout }) => JSON.parse(stdout))
  .catch((e) => ({ failure: `${native} --steps ${checksumSteps} gave no checksums: ${e.message}` }));

// scripts/serve-web on a free port; resolves to its address once it listens.
function serve(isolation) {
  const args = [path.join(root, 'scripts/serve-web'), '--dir', site, '--port', '0', '--quiet'];
  if (!isolation) args.push('--no-isolation');
  const server = spawn('/usr/bin/python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const url = out.match(/http:\/\/\S+\//)?.[0];
      if (url) resolve({ url, stop: () => server.kill() });
    });
    server.on('exit', (code) => reject(new Error(`serve-web ended (${code}) before it listened: ${out}`)));
  });
}

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync'],
  });
});
after(async () => browser?.close());

for (const isolation of [false, true]) {
  describe(isolation ? 'cross-origin isolated, with threads' : 'not isolated, one thread', () => {
    let server, page;
    let loaded = false;  // the rest waits for nothing on a page that did not come up
    const errors = [];

    before(async () => {
      server = await serve(isolation);
      page = await browser.newPage({ viewport: { width: 1280, height: 720 }, hasTouch: true });
      page.setDefaultTimeout(callTimeoutMs);
      page.on('pageerror', (e) => errors.push(e.message));
    });
    after(async () => {
      await page?.close();
      server?.stop();
    });

    const inPage = (fn, arg) => page.evaluate(fn, arg);
    const frames = () => inPage(() => window.hydrovaTest.frameCount);
    const hash = () => inPage(() => window.hydrovaTest.pictureHash());
    // Re-grids and loads come a frame after their note: until then the old grid stays.
    const settled = () => page.waitForFunction(() => window.hydrovaTest.busy === 0);
    const choosePreset = async (name) => {
      await page.selectOption('#preset', name);
      await settled();
    };
    const nextFrames = async (n) => {
      const from = await frames();
      await page.waitForFunction((k) => window.hydrovaTest.frameCount >= k, from + n);
    };
    // An action (keys, a click) and the time from it to the picture that shows it, in the page.
    const answered = async (act) => {
      await inPage(() => { window.hydrovaTest.lastAnswerMs = null; });
      await act();
      await page.waitForFunction(() => window.hydrovaTest.lastAnswerMs !== null);
      return inPage(() => window.hydrovaTest.lastAnswerMs);
    };

    test("serve-web: the module's types, the isolation headers, nothing outside the folder", async () => {
      const get = (p) => new Promise((resolve, reject) => {
        const url = new URL(server.url);
        http.get({ host: url.hostname, port: url.port, path: p }, (r) => { r.resume(); resolve(r); }).on('error', reject);
      });
      const wasm = await get('/hydrova-web.wasm');
      assert.equal(wasm.statusCode, 200);
      assert.equal(wasm.headers['content-type'], 'application/wasm');
      assert.equal((await get('/sandbox.js')).headers['content-type'], 'text/javascript');
      assert.equal(wasm.headers['cross-origin-embedder-policy'], isolation ? 'require-corp' : undefined);
      assert.equal(wasm.headers['cross-origin-opener-policy'], isolation ? 'same-origin' : undefined);
      for (const outside of ['/../index.html', '/%2e%2e/index.html', '/nothing-here'])
        assert.ok([403, 404].includes((await get(outside)).statusCode), `${outside} was served`);
    });

    test('loads and draws its first picture within 2 s of navigation', { timeout: callTimeoutMs }, async () => {
      await page.goto(server.url);
      await page.waitForFunction(() => document.body.dataset.ready === '1' || document.body.dataset.failed);
      assert.equal(await inPage(() => document.body.dataset.failed), undefined);
      const ms = await inPage(() => window.hydrovaTest.firstPictureMs);
      const state = await inPage(() => ({ isolated: self.crossOriginIsolated, threads: window.sandbox.session.threads() }));
      console.log(`first picture ${ms.toFixed(0)} ms after navigation (${state.isolated ? 'isolated' : 'not isolated'}, ${state.threads} threads)`);
      assert.equal(state.isolated, isolation);
      if (!isolation) assert.match(await page.textContent('#status'), /threads: off \(page not cross-origin isolated\)/);
      assert.ok(ms < readyWithinMs, `the first picture came ${ms.toFixed(0)} ms after navigation`);
      await nextFrames(5);  // and the frames keep coming
      assert.deepEqual(errors, []);
      loaded = true;
    });

    // A drag down across the channel at 0.7 of its length, by mouse or by finger.
    const strokes = {
      async mouse(box) {
        const x = box.x + 0.7 * box.width;
        await page.mouse.move(x, box.y + 2);
        await page.mouse.down();
        for (let i = 1; i <= 10; i++) await page.mouse.move(x, box.y + 2 + (box.height - 4) * i / 10);
        await page.mouse.up();
      },
      async touch(box) {
        // On a page that can scroll, where a finger pans unless the canvas keeps it to itself.
        await inPage(() => { document.body.style.minHeight = '300vh'; });
        const cdp = await page.context().newCDPSession(page);
        const at = (i) => [{ x: box.x + 0.75 * box.width, y: box.y + 2 + (box.height - 4) * i / 10, id: 1 }];
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(0) });
        for (let i = 1; i <= 10; i++) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(i) });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
        await cdp.detach();
        await inPage(() => { document.body.style.minHeight = ''; });
      },
    };
    for (const [by, drag] of Object.entries(strokes))
      test(`a stroke by ${by} across the channel makes walls, undo takes them back`, { timeout: callTimeoutMs }, async () => {
        assert.ok(loaded, 'the page did not come up');
        const walls = () => inPage(() => window.sandbox.session.wallCells());
        const before = await walls();
        await drag(await page.locator('#flow').boundingBox());
        const drawn = await walls();
        // From side to side: at least a cell in most rows, not a dab where it began.
        const rows = await inPage(() => window.sandbox.session.height());
        assert.ok(drawn - before >= 0.8 * rows, `the stroke across ${rows} rows made ${drawn - before} wall cells`);
        const ms = await answered(() => page.keyboard.press('Control+z'));
        assert.equal(await walls(), before);
        assert.ok(ms < answerWithinMs, `undo's picture came ${ms.toFixed(1)} ms after the key`);
        await page.keyboard.press('Control+y');
        assert.equal(await walls(), drawn);
        await page.click('#clear');
        assert.equal(await walls(), before);
      });

    test('the controls change the picture at once', { timeout: callTimeoutMs }, async () => {
      assert.ok(loaded, 'the page did not come up');
      await page.keyboard.press('Space');  // paused: the picture holds still but for what is done
      await nextFrames(2);
      assert.equal(await hash(), await (nextFrames(2).then(hash)), 'the picture moves while paused');
      const shown = await inPage(() => window.sandbox.session.quantity());
      const [key, other] = shown === 'pressure' ? ['2', 'speed'] : ['1', 'pressure'];
      const actions = [
        [`key ${key}: ${other}`, () => page.keyboard.press(key)],
        ['key A: arrows', () => page.keyboard.press('a')],
        ['the rainbow map', () => page.selectOption('#colours', 'rainbow')],
        ['key A: no arrows', () => page.keyboard.press('a')],
      ];
      for (const [what, act] of actions) {
        const before = await hash();
        const ms = await answered(act);
        assert.notEqual(await hash(), before, `${what} left the picture as it was`);
        assert.ok(ms < answerWithinMs, `${what}: the picture came ${ms.toFixed(1)} ms after it`);
      }
      assert.equal(await inPage(() => window.sandbox.session.quantity()), other);

      // The same flow from rest under two operators.
      const after = async (operator) => {
        await page.keyboard.press('r');
        const ms = await answered(() => page.selectOption('#operator', operator));
        assert.ok(ms < answerWithinMs, `the operator's picture came ${ms.toFixed(1)} ms after the choice`);
        await inPage((n) => window.hydrovaTest.step(n), 300);
        await nextFrames(2);
        return hash();
      };
      const operators = await inPage(() => JSON.parse(window.sandbox.session.operators()).map((o) => o.name));
      const [a, b] = [await after(operators[0]), await after(operators.at(-1))];
      assert.notEqual(a, b, `${operators[0]} and ${operators.at(-1)} draw the same picture`);
      await page.selectOption('#colours', '');
      await page.keyboard.press('Space');
    });

    test('finer and coarser re-grid the flow', { timeout: callTimeoutMs }, async () => {
      assert.ok(loaded, 'the page did not come up');
      const width = () => inPage(() => window.sandbox.session.width());
      const start = await width();
      const ms = await answered(() => page.keyboard.press('-'));
      await settled();
      const coarse = await width();
      assert.ok(ms < answerWithinMs, `the coarser grid's answer came ${ms.toFixed(1)} ms after the key`);
      assert.ok(coarse < start, `coarser left ${coarse} of ${start} cells`);
      assert.equal(await page.getAttribute('#flow', 'data-cells'), await inPage(() =>
        `${window.sandbox.session.width()}x${window.sandbox.session.height()}`));
      await page.keyboard.press('+');
      await settled();
      assert.ok(await width() > coarse, 'finer did not add cells');
      await nextFrames(2);
      assert.deepEqual(errors, []);
    });

    test('Re and U: Enter applies, Escape puts the value back, a refusal is said in the session\'s words', { timeout: callTimeoutMs }, async () => {
      assert.ok(loaded, 'the page did not come up');
      const flow = () => inPage(() => [window.sandbox.session.reynolds(), window.sandbox.session.speed()]);
      const [re, u] = await flow();
      await page.fill('#re', String(re + 50));
      await page.press('#re', 'Escape');
      assert.deepEqual(await flow(), [re, u]);
      assert.equal(await page.inputValue('#re'), String(re));
      await page.fill('#speed', '5');
      await page.press('#speed', 'Enter');
      assert.deepEqual(await flow(), [re, u]);
      const refusal = await inPage(() => window.sandbox.session.setFlow(window.sandbox.session.reynolds(), 5));
      assert.equal(await page.textContent('#notice-text'), refusal);
      assert.equal(await page.isVisible('#notice'), true);
      await page.fill('#re', String(re + 50));
      await page.press('#re', 'Enter');
      assert.deepEqual(await flow(), [re + 50, u]);
      assert.equal(await page.isVisible('#notice'), false);
      await page.fill('#re', String(re));
      await page.press('#re', 'Enter');
    });

    test('a divergence shows its message and one button for each way back', { timeout: callTimeoutMs }, async () => {
      assert.ok(loaded, 'the page did not come up');
      const re = await inPage(() => window.sandbox.session.reynolds());
      await page.selectOption('#operator', 'bgk');
      await page.fill('#re', '10000000');
      await page.press('#re', 'Enter');
      await page.waitForSelector('#divergence:not([hidden])');
      const status = await inPage(() => JSON.parse(window.sandbox.session.status()));
      assert.equal(await page.textContent('#divergence-text'), status.message);
      const buttons = page.locator('#recoveries button');
      assert.deepEqual(await buttons.allTextContents(), status.recoveries.map((r) => r.label));
      await page.click('#recoveries button[data-recovery="revert"]');
      await page.waitForSelector('#divergence', { state: 'hidden' });
      assert.equal(await inPage(() => window.sandbox.session.reynolds()), re);
      assert.equal(await page.inputValue('#re'), String(re));
      await page.selectOption('#operator', 'mrt-stable');
    });

    test('a mask saved by the page loads back as the same cells', { timeout: callTimeoutMs }, async () => {
      assert.ok(loaded, 'the page did not come up');
      const cells = () => inPage(() => {
        const s = window.sandbox.session;
        return { width: s.width(), height: s.height(), walls: s.wallCells(), mask: Array.from(s.maskPicture()).join() };
      });
      const box = await page.locator('#flow').boundingBox();
      await page.mouse.move(box.x + box.width * 0.8, box.y + box.height * 0.3);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.85, box.y + box.height * 0.6, { steps: 5 });
      await page.mouse.up();
      const saved = await cells();
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-mask')]);
      const file = await download.path();
      await page.keyboard.press('c');  // the stroke gone: only the mask can bring it back
      assert.notEqual((await cells()).walls, saved.walls);
      const read = await inPage(() => window.hydrovaTest.masksRead);
      await page.setInputFiles('#load-mask', file);
      await page.waitForFunction((n) => window.hydrovaTest.masksRead > n, read);
      assert.equal(await page.isVisible('#notice'), false, await page.textContent('#notice-text'));
      assert.deepEqual(await cells(), saved);
      console.log(`mask: ${saved.width}x${saved.height}, ${saved.walls} wall cells, loaded as ${await inPage(() => window.sandbox.session.preset())}`);
      await choosePreset('cylinder');
    });

    test('heat: a heated preset lists the temperature and the hot and cold brushes, H takes them away', { timeout: callTimeoutMs }, async () => {
      assert.ok(loaded, 'the page did not come up');
      const heated = await inPage(() => window.hydrovaTest.presetNames().find((name) =>
        JSON.parse(window.sandbox.module.Sandbox.presets()).find((p) => p.name === name).heat));
      await choosePreset(heated);
      const shows = () => inPage(() => ({
        heated: window.sandbox.session.heated(),
        quantity: window.sandbox.session.quantity(),
        listed: [...document.querySelectorAll('#quantity option')].map((o) => o.value).includes('temperature'),
        brushes: [...document.querySelectorAll('#brush option')].filter((o) => !o.hidden).map((o) => o.value),
        box: document.getElementById('heat').checked,
      }));
      await page.keyboard.press('6');
      assert.deepEqual(await shows(),
        { heated: true, quantity: 'temperature', listed: true, brushes: ['wall', 'erase', 'hot', 'cold'], box: true });
      await page.selectOption('#brush', 'hot');
      await page.keyboard.press('h');
      const off = await shows();
      assert.deepEqual({ ...off, quantity: undefined },
        { heated: false, quantity: undefined, listed: false, brushes: ['wall', 'erase'], box: false });
      assert.notEqual(off.quantity, 'temperature');
      assert.equal(await page.inputValue('#brush'), 'wall');
      await choosePreset('cylinder');
    });

    test(`every preset steps to the native core's bits (${checksumSteps} steps)`, { timeout: 4 * callTimeoutMs }, async () => {
      assert.ok(loaded, 'the page did not come up');
      const expected = await nativeChecksums;
      assert.ok(!expected.failure, expected.failure);
      const names = await inPage(() => window.hydrovaTest.presetNames());
      assert.deepEqual([...names].sort(), Object.keys(expected.checksums).sort());
      const differ = [];
      for (const name of names) {
        const got = await inPage(([p, n]) => window.hydrovaTest.checksumAfter(p, n), [name, checksumSteps]);
        if (got !== expected.checksums[name]) differ.push(`${name}: ${got}, native ${expected.checksums[name]}`);
      }
      assert.deepEqual(differ, []);
    });

    test('the benchmark gives a figure', { timeout: callTimeoutMs }, async () => {
      assert.ok(loaded, 'the page did not come up');
      const b = await inPage(() => window.hydrovaTest.benchmark());
      console.log(`benchmark: ${b.mlups.toFixed(1)} MLUPS on ${b.threads} threads (${b.cells} cells)`);
      assert.ok(b.mlups > 0);
      const cores = await inPage(() => window.sandbox.session.maxThreads());
      assert.equal(b.threads, isolation ? Math.min(4, Math.floor(cores / 2) + 1) : 1);
      if (isolation) {
        // The README's picture: the cylinder's street, developed, with tracers.
        await page.selectOption('#preset', 'cylinder');
        await page.waitForFunction(() => window.hydrovaTest.busy === 0 && window.sandbox.session.preset() === 'cylinder');
        await inPage(() => window.hydrovaTest.step(12000));
        await page.check('#tracers');
        const frames = await inPage(() => window.hydrovaTest.frameCount);
        await page.waitForFunction((f) => window.hydrovaTest.frameCount > f + 60, frames, { timeout: callTimeoutMs });
        mkdirSync(path.dirname(screenshot), { recursive: true });
        await page.screenshot({ path: screenshot, fullPage: true });
        console.log(`screenshot: ${screenshot}`);
      }
      assert.deepEqual(errors, []);
    });
  });
}
