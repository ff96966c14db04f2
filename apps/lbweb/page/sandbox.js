// The web sandbox: the page around the session of the WebAssembly module. The session owns
// the flow and its rules (what a stroke changes, what is refused, what a recovery does); the
// page turns the controls, the keys and the pointer into its calls, steps it in the
// animation loop and draws what it paints.

const stepBudgetMs = 10;  // stepping per frame; the picture and the controls take the rest
const maxStepsPerFrame = 1000;
const finer = 2, coarser = 0.5;
const reservedHeight = 330;  // pixels of the window above and below the flow
const rateWindowMs = 2000;  // MLUPS over the last seconds, as the desktop measures it
const quantityKeys = ['pressure', 'speed', 'ux', 'uy', 'vorticity', 'temperature'];
const heatBrushes = new Set(['hot', 'cold']);

const $ = (id) => document.getElementById(id);
const isolated = self.crossOriginIsolated === true;

let module = null;
let session = null;
let paused = false;
let dirty = true;  // something changed that the next frame must draw
let stroke = null;  // {pointer, last: [x, y]} while the pointer draws
let msPerStep = 1;
let pendingSince = null;  // when the oldest action not yet drawn came
let rateSamples = [];  // [time, steps]
let shownRecoveries = '';
let picture = null;  // {canvas, context, image} of one cell per pixel
let stopped = false;
let lastMask = null;  // {name, pixels, width, height} of the mask loaded last, which the preset box offers again
const maskChoice = 'mask:';  // the preset box's value for it: no preset's name has a colon

const test = {
  frameCount: 0,
  lastFrameMs: 0,
  firstPictureMs: null,
  lastAnswerMs: null,  // from an action to the picture that shows it
  masksRead: 0,  // files the mask input has read (or refused)
  busy: 0,  // calls waiting behind their note (afterNote)
  checksumAfter,
  benchmark: runBenchmark,
  presetNames: () => listOf('presets').map((p) => p.name),
  pictureHash,
  step: (n) => { session.step(n); changed(); },
};
window.hydrovaTest = test;

// ---- Loading ----

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${src} could not be loaded`));
    document.head.append(script);
  });
}

// The smallest module with one 128-bit SIMD instruction (i32x4.splat): the kernels' vectors
// need it, and a browser without it would fail on the module's first bytes, unexplained.
const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0,
                                  65, 0, 253, 15, 253, 98, 11]);

async function loadModule() {
  if (!WebAssembly.validate(simdProbe))
    throw new Error('this browser lacks WebAssembly SIMD, which the flow\'s kernels use; open the page in a current ' +
                    'Chromium, Firefox or Safari (16.4 or later)');
  // Threads need memory shared with workers, which only an isolated page has.
  const file = isolated ? 'hydrova-web-threads.js' : 'hydrova-web.js';
  await loadScript(new URL(file, import.meta.url).href);
  if (typeof self.createHydrova !== 'function') throw new Error(`${file} defines no createHydrova`);
  return self.createHydrova({ printErr: (text) => console.warn(text) });
}

async function start() {
  try {
    module = await loadModule();
  } catch (e) {
    fail(`the module did not load: ${e.message}`);
    return;
  }
  try {
    startSession();
  } catch (e) {
    fail(`the sandbox did not start: ${e.message}`);
  }
}

// Past a fault inside the module its state is unknown: the page stops and says so.
function fail(text) {
  stopped = true;
  $('status').textContent = text;
  document.body.dataset.failed = text;
  console.error(text);
}

function startSession() {
  session = new module.Sandbox();
  if (isolated) session.setThreads(sessionThreads());
  window.sandbox = { module, session, ready: true, isolated, get paused() { return paused; } };
  fillLists();
  const presets = listOf('presets');
  answer(session.load(presets[0].name));
  sizeCanvas();
  syncControls();
  connectControls();
  connectPointer();
  document.addEventListener('keydown', onKey);
  // An action is answered from the moment of its event, the session's call included.
  for (const type of ['keydown', 'pointerdown', 'pointerup', 'change', 'click'])
    window.addEventListener(type, (e) => { pendingSince ??= e.timeStamp; }, { capture: true });
  window.addEventListener('resize', sizeCanvas);
  requestAnimationFrame(frame);
}

// Threads for a session: up to 4, and few enough that two sessions at once (the page's and a
// fresh one of the test's) find their helpers among the module's workers, one per core. A
// helper past them would wait for a worker that the page's thread, blocked in the step,
// never lets start.
function sessionThreads() {
  return Math.max(1, Math.min(4, Math.floor(module.Sandbox.maxThreads() / 2) + 1));
}

// A JSON list of the session's (or of its class, for those that are the same for all).
function listOf(name) {
  const call = typeof session?.[name] === 'function' ? () => session[name]() : () => module.Sandbox[name]();
  return JSON.parse(call());
}

// ---- The loop ----

function frame() {
  if (stopped) return;
  const started = performance.now();
  try {
    if (!paused && !status().diverged) stepForBudget();
    if (dirty || !paused) draw();
    else pendingSince = null;  // an event that changed nothing has nothing to answer
  } catch (e) {
    fail(`the sandbox stopped: ${e.message}`);
    return;
  }
  test.frameCount++;
  test.lastFrameMs = performance.now() - started;
  requestAnimationFrame(frame);
}

// As many steps as fit in the budget, from the time the last ones took; at least one.
function stepForBudget() {
  const n = Math.max(1, Math.min(maxStepsPerFrame, Math.floor(stepBudgetMs / msPerStep)));
  const started = performance.now();
  const taken = session.step(n);
  const took = performance.now() - started;
  if (taken > 0) msPerStep = 0.7 * msPerStep + 0.3 * (took / taken);
  if (taken < n) dirty = true;  // diverged: the bar must come up
}

function draw() {
  drawFlow();
  drawColourBar();
  drawForces();
  showStatus();
  dirty = false;
  const now = performance.now();
  if (pendingSince !== null) {
    test.lastAnswerMs = now - pendingSince;
    pendingSince = null;
  }
  if (test.firstPictureMs === null) {
    test.firstPictureMs = now;
    document.body.dataset.ready = '1';
  }
}

// Something the user did: drawn at the next frame, paused or not.
function changed() {
  dirty = true;
  pendingSince ??= performance.now();
}

// A call that can be refused: its text in the notice bar, or the bar away.
function answer(refusal) {
  if (refusal) say(refusal);
  else $('notice').hidden = true;
  syncControls();
  changed();
  return !refusal;
}

function say(text) {
  $('notice-text').textContent = text;
  $('notice').hidden = false;
}

// ---- The picture ----

// The canvas at a whole number of pixels per cell that fits the page's width and leaves the
// colour bar and the force strip in sight (a grid larger still is shrunk to the width).
function sizeCanvas() {
  if (!session) return;
  const w = session.width(), h = session.height();
  const width = Math.max(200, $('flow').parentElement.clientWidth);
  const height = Math.max(150, window.innerHeight - reservedHeight);
  const scale = Math.max(1, Math.min(8, Math.floor(Math.min(width / w, height / h))));
  const canvas = $('flow');
  canvas.width = w * scale;
  canvas.height = h * scale;
  canvas.dataset.cells = `${w}x${h}`;
  const cells = document.createElement('canvas');
  cells.width = w;
  cells.height = h;
  const context = cells.getContext('2d');
  picture = { canvas: cells, context, image: context.createImageData(w, h) };
  rateSamples = [];
  dirty = true;
}

function drawFlow() {
  if (!picture || picture.canvas.width !== session.width() || picture.canvas.height !== session.height()) sizeCanvas();
  session.render();
  // A view of the module's memory: copied before any other call can move it.
  picture.image.data.set(session.picture());
  picture.context.putImageData(picture.image, 0, 0);
  const canvas = $('flow');
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(picture.canvas, 0, 0, canvas.width, canvas.height);
  if ($('arrows').checked) drawArrows(ctx);
  if ($('tracers').checked) drawTracers(ctx);
}

// Cell coordinates (centres at whole numbers, y up) to the canvas's pixels, and back.
function toCanvas(x, y) {
  const s = $('flow').width / session.width();
  return [(x + 0.5) * s, (session.height() - 0.5 - y) * s];
}

function cellAt(event) {
  const r = $('flow').getBoundingClientRect();
  const u = (event.clientX - r.left) / r.width, v = (event.clientY - r.top) / r.height;
  return [u * session.width() - 0.5, (1 - v) * session.height() - 0.5];
}

function drawArrows(ctx) {
  const spacing = Math.max(2, Math.round(session.width() / 40));
  const scale = session.arrowScale();
  const a = Float32Array.from(session.arrows(spacing));
  const pixels = $('flow').width / session.width();
  ctx.strokeStyle = 'rgba(0, 0, 0, 0.75)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let i = 0; i + 3 < a.length; i += 4) {
    const [x0, y0] = toCanvas(a[i], a[i + 1]);
    const dx = a[i + 2] * scale * pixels, dy = -a[i + 3] * scale * pixels;
    const length = Math.hypot(dx, dy);
    if (!(length > 0.5)) continue;
    const x1 = x0 + dx, y1 = y0 + dy;
    const head = Math.min(4, 0.35 * length), ex = dx / length, ey = dy / length;
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
    ctx.moveTo(x1 - head * (ex - 0.5 * ey), y1 - head * (ey + 0.5 * ex));
    ctx.lineTo(x1, y1);
    ctx.lineTo(x1 - head * (ex + 0.5 * ey), y1 - head * (ey - 0.5 * ex));
  }
  ctx.stroke();
}

function drawTracers(ctx) {
  const p = Float32Array.from(session.tracers());
  const r = Math.max(1, $('flow').width / session.width() / 2);
  ctx.fillStyle = 'rgba(255, 255, 255, 0.9)';
  for (let i = 0; i + 1 < p.length; i += 2) {
    const [x, y] = toCanvas(p[i], p[i + 1]);
    ctx.fillRect(x - r, y - r, 2 * r, 2 * r);
  }
}

function drawColourBar() {
  const bar = JSON.parse(session.colourBar());
  $('bar-gradient').style.background = `linear-gradient(to right, ${bar.stops.join(', ')})`;
  $('bar-min').textContent = formatNumber(bar.min);
  $('bar-max').textContent = formatNumber(bar.max);
  $('bar-label').textContent = bar.unit ? `${bar.label} [${bar.unit}]` : bar.label;
  $('clip-low').hidden = !bar.clippedLow;
  $('clip-high').hidden = !bar.clippedHigh;
  $('colour-bar').classList.toggle('clipped', bar.clippedLow || bar.clippedHigh);
}

function formatNumber(v) {
  if (v === null || v === undefined || !Number.isFinite(v)) return '--';
  return Math.abs(v) >= 1e4 || (v !== 0 && Math.abs(v) < 1e-3) ? v.toExponential(2) : v.toPrecision(3);
}

// ---- The force strip ----

function drawForces() {
  const f = JSON.parse(session.forces());
  const canvas = $('forces-plot');
  const width = Math.max(100, canvas.clientWidth), height = Math.max(40, canvas.clientHeight);
  if (canvas.width !== width || canvas.height !== height) [canvas.width, canvas.height] = [width, height];
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, width, height);
  let text;
  if (!f.obstacle) text = 'no obstacle: drag and lift appear here for a body off the walls';
  else if (f.drag.length === 0) text = 'drag and lift: waiting for the flow to run';
  else {
    text = `C_D ${f.drag.at(-1).toFixed(3)}   C_L ${f.lift.at(-1).toFixed(3)}`;
    text += f.strouhal !== null && f.strouhal !== undefined
      ? `   Strouhal number ${f.strouhal.toFixed(3)}`
      : '   no Strouhal number: the lift has no regular periods (yet)';
    plotCurve(ctx, f.drag, '#2166ac', 'C_D', 0, width, height);
    plotCurve(ctx, f.lift, '#b2182b', 'C_L', 1, width, height);
  }
  setText('forces-text', text);
}

// One curve on its own scale over the samples shown.
function plotCurve(ctx, values, colour, name, labelRow, width, height) {
  const lo = Math.min(...values), hi = Math.max(...values);
  const span = Math.max(hi - lo, 1e-12);
  ctx.strokeStyle = colour;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  values.forEach((v, i) => {
    const x = 4 + (width - 8) * (values.length > 1 ? i / (values.length - 1) : 1);
    const y = height - 3 - (height - 6) * ((v - lo) / span);
    if (i === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  });
  ctx.stroke();
  ctx.fillStyle = colour;
  ctx.font = '12px sans-serif';
  ctx.textAlign = 'right';
  ctx.fillText(name, width - 4, 14 + 14 * labelRow);
}

// ---- Status and the divergence bar ----

function status() {
  return JSON.parse(session.status());
}

function showStatus() {
  const s = status();
  const parts = [`step ${s.step}`, rateText(s)];
  parts.push(isolated ? `threads ${session.threads()}` : 'threads: off (page not cross-origin isolated)');
  parts.push(`Re ${formatNumber(session.reynolds())}`, `U ${formatNumber(session.speed())}`, operatorLabel());
  if (session.heated()) parts.push(`Ra ${formatNumber(session.rayleigh())}`);
  setText('status', parts.join('   '));
  setText('warning', s.warning || '');
  showDivergence(s);
}

function rateText(s) {
  if (s.diverged) return 'diverged: paused';
  if (paused) return 'paused';
  const now = performance.now();
  rateSamples.push([now, s.step]);
  while (rateSamples.length > 2 && now - rateSamples[0][0] > rateWindowMs) rateSamples.shift();
  const [t0, n0] = rateSamples[0];
  if (now - t0 < 200 || s.step < n0) return '-- MLUPS';
  const mlups = (s.step - n0) * session.width() * session.height() / ((now - t0) * 1e3);
  return `${mlups.toFixed(2)} MLUPS`;
}

function operatorLabel() {
  return listOf('operators').find((o) => o.name === session.operator())?.label ?? session.operator();
}

// The message and one button for each way back the session offers.
function showDivergence(s) {
  $('divergence').hidden = !s.diverged;
  if (!s.diverged) {
    shownRecoveries = '';
    return;
  }
  setText('divergence-text', s.message);
  const key = JSON.stringify(s.recoveries);
  if (key === shownRecoveries) return;
  shownRecoveries = key;
  $('recoveries').replaceChildren(...s.recoveries.map(({ id, label }) => {
    const b = document.createElement('button');
    b.textContent = label;
    b.dataset.recovery = id;
    b.addEventListener('click', () => {
      answer(session.recover(id));
      rateSamples = [];
    });
    return b;
  }));
}

function setText(id, text) {
  const element = $(id);
  if (element.textContent !== text) element.textContent = text;
}

// ---- Controls ----

function fillLists() {
  fillSelect($('preset'), listOf('presets').map((p) => [p.name, p.label || p.name]));
  fillSelect($('operator'), listOf('operators').map((o) => [o.name, o.label]));
  fillSelect($('colours'), [['', 'colours by quantity'], ...listOf('colourMaps').map((m) => [m, m])]);
}

function fillSelect(select, entries) {
  const value = select.value;
  select.replaceChildren(...entries.map(([v, text]) => new Option(text, v)));
  if (entries.some(([v]) => v === value)) select.value = value;
}

// The controls as the session has it, without triggering them; a box being typed in keeps
// what is typed.
function syncControls() {
  showMaskChoice();
  $('preset').value = listOf('presets').some((p) => p.name === session.preset()) ? session.preset() : maskChoice;
  const quantities = listOf('quantities');
  if ($('quantity').options.length !== quantities.length)
    fillSelect($('quantity'), quantities.map((q) => [q.name, q.label]));
  $('quantity').value = session.quantity();
  $('operator').value = session.operator();
  const heated = session.heated();
  // Without heat the Ra box holds the number heat starts with: what was typed stays.
  for (const box of heated ? [$('re'), $('speed'), $('ra')] : [$('re'), $('speed')])
    if (document.activeElement !== box) box.value = shownNumber(box);
  $('heat').checked = heated;
  for (const option of $('brush').options) if (heatBrushes.has(option.value)) option.hidden = !heated;
  if (!heated && heatBrushes.has($('brush').value)) $('brush').value = 'wall';
  $('undo').disabled = !session.canUndo();
  $('redo').disabled = !session.canRedo();
  $('pause').textContent = paused ? 'Play' : 'Pause';
  $('pause').classList.toggle('on', paused);
}

function showMaskChoice() {
  const select = $('preset');
  let option = [...select.options].find((o) => o.value === maskChoice);
  if (!lastMask) return option?.remove();
  if (!option) select.append(option = new Option('', maskChoice));
  option.textContent = `mask ${lastMask.name}`;
}

// The session's value of a number box, as the box shows it.
function shownNumber(box) {
  const value = { re: session.reynolds(), speed: session.speed(), ra: session.rayleigh() }[box.id];
  return String(Number(value.toPrecision(6)));
}

function connectControls() {
  $('preset').addEventListener('change', (e) => loadPreset(e.target.value));
  $('quantity').addEventListener('change', (e) => answer(session.setQuantity(e.target.value)));
  $('colours').addEventListener('change', (e) => answer(session.setColourMap(e.target.value)));
  $('operator').addEventListener('change', (e) => answer(session.setOperator(e.target.value)));
  $('arrows').addEventListener('change', changed);
  $('tracers').addEventListener('change', (e) => setTracers(e.target.checked));
  $('pause').addEventListener('click', togglePause);
  $('reset').addEventListener('click', reset);
  $('finer').addEventListener('click', () => regrid(finer));
  $('coarser').addEventListener('click', () => regrid(coarser));
  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('clear').addEventListener('click', clearWalls);
  $('heat').addEventListener('change', (e) => setHeat(e.target.checked));
  $('notice-ok').addEventListener('click', () => { $('notice').hidden = true; });
  for (const input of [$('re'), $('speed'), $('ra')]) {
    input.addEventListener('change', () => applyNumber(input));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') input.blur();
      if (e.key === 'Escape') {
        input.value = shownNumber(input);  // before the blur, which applies what the box holds
        input.blur();
      }
    });
  }
  $('save-picture').addEventListener('click', savePicture);
  $('save-mask').addEventListener('click', saveMask);
  $('load-mask').addEventListener('change', (e) => loadMaskFile(e.target.files[0]));
  $('benchmark').addEventListener('click', () => {
    setText('benchmark-result', 'running...');
    // After the text is on the screen: the benchmark holds the page while it runs.
    requestAnimationFrame(() => setTimeout(() => {
      const b = runBenchmark();
      setText('benchmark-result', `${b.mlups.toFixed(1)} MLUPS on ${b.threads} thread${b.threads === 1 ? '' : 's'}`);
    }));
  });
}

function applyNumber(input) {
  const value = Number(input.value);
  if (input.value === '' || !Number.isFinite(value)) {
    syncControls();
    return;
  }
  if (input.id === 'ra') {
    // Without heat the box holds the number heat starts with.
    if (session.heated()) answer(session.setHeat(value));
    return;
  }
  const re = input.id === 're' ? value : session.reynolds();
  const u = input.id === 'speed' ? value : session.speed();
  answer(session.setFlow(re, u));
}

// A call that makes a new grid can take longer than a frame: a note says so at once, and
// the call comes after the browser has shown it.
function afterNote(note, act) {
  setText('busy', note);
  test.busy++;
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => {
    try {
      act();
    } finally {
      if (--test.busy === 0) setText('busy', '');
      resolve();
    }
  })));
}

function loadPreset(name) {
  if (name === maskChoice) loadMask(lastMask);
  else afterNote(`loading ${name}...`, () => { if (answer(session.load(name))) afterNewFlow(); });
}

function loadMask(mask) {
  return afterNote(`loading ${mask.name}...`, () => {
    const refusal = session.loadMask(mask.pixels, mask.width, mask.height);
    if (!refusal) lastMask = mask;
    if (answer(refusal)) afterNewFlow();
  });
}

function afterNewFlow() {
  sizeCanvas();
  if ($('tracers').checked) session.setTracing(true);
  syncControls();
}

function setTracers(on) {
  session.setTracing(on);
  $('tracers').checked = on;
  changed();
}

function togglePause() {
  paused = !paused;
  rateSamples = [];
  syncControls();
  changed();
}

function reset() {
  session.reset();
  rateSamples = [];
  answer('');
}

function regrid(factor) {
  afterNote(factor > 1 ? 'finer grid...' : 'coarser grid...', () => { if (answer(session.regrid(factor))) sizeCanvas(); });
}

function undo() {
  session.undo();
  answer('');
}

function redo() {
  session.redo();
  answer('');
}

function clearWalls() {
  session.clearWalls();
  answer('');
}

function setHeat(on) {
  if (on) answer(session.setHeat(Number($('ra').value)));
  else {
    session.clearHeat();
    answer('');
  }
}

function nextOf(values, current) {
  return values[(values.indexOf(current) + 1) % values.length];
}

// ---- Drawing walls: mouse, pen and touch alike ----

function connectPointer() {
  const canvas = $('flow');
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('pointerdown', (e) => {
    // The right button and a pen's eraser erase; the left, a pen or a finger paint.
    if (stroke || !(e.button === 0 || e.button === 2 || e.button === 5)) return;
    e.preventDefault();
    canvas.focus();
    const brush = e.button === 0 ? $('brush').value : 'erase';
    const refusal = session.beginStroke(brush);
    if (refusal) {
      say(refusal);
      return;
    }
    canvas.setPointerCapture(e.pointerId);
    const at = cellAt(e);
    stroke = { pointer: e.pointerId, last: at, refused: false };
    strokeTo(at);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!stroke || e.pointerId !== stroke.pointer) return;
    for (const m of e.getCoalescedEvents?.() ?? [e]) strokeTo(cellAt(m));
  });
  const end = (e) => {
    if (!stroke || e.pointerId !== stroke.pointer) return;
    if (e.type === 'pointerup') strokeTo(cellAt(e));
    session.endStroke();
    stroke = null;
    syncControls();
    changed();
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
}

function strokeTo(at) {
  const radius = Number($('brush-size').value) || 1.5;
  const refusal = session.strokeSegment(stroke.last[0], stroke.last[1], at[0], at[1], radius);
  stroke.last = at;
  if (refusal && !stroke.refused) {
    stroke.refused = true;  // once a stroke
    say(refusal);
  }
  changed();
}

// ---- Keys: those of the desktop sandbox that make sense here ----

function onKey(e) {
  if (!session) return;
  const typing = e.target.matches?.('input, select, textarea');
  if (typing) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const act = ctrl
    ? { z: e.shiftKey ? redo : undo, y: redo, s: savePicture, m: saveMask, o: () => $('load-mask').click() }[key]
    : {
        ' ': togglePause,
        r: reset,
        '+': () => regrid(finer),
        '=': () => regrid(finer),
        '-': () => regrid(coarser),
        a: () => { $('arrows').checked = !$('arrows').checked; changed(); },
        t: () => setTracers(!$('tracers').checked),
        h: () => setHeat(!session.heated()),
        c: clearWalls,
        m: () => answer(session.setOperator(nextOf(listOf('operators').map((o) => o.name), session.operator()))),
        b: () => {
          const brushes = [...$('brush').options].filter((o) => !o.hidden && o.value !== 'erase').map((o) => o.value);
          $('brush').value = nextOf(brushes, $('brush').value);
        },
      }[key];
  const quantity = !ctrl && /^[1-6]$/.test(e.key) ? quantityKeys[Number(e.key) - 1] : null;
  if (quantity) answer(session.setQuantity(quantity));
  else if (act) act();
  else return;
  e.preventDefault();
}

// ---- Files ----

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function savePicture() {
  draw();  // the canvas as it is now
  $('flow').toBlob((blob) => download(blob, `${session.preset()}-${session.quantity()}-${session.steps()}.png`));
}

function saveMask() {
  const w = session.width(), h = session.height();
  const canvas = document.createElement('canvas');
  [canvas.width, canvas.height] = [w, h];
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(w, h);
  image.data.set(session.maskPicture());
  ctx.putImageData(image, 0, 0);
  canvas.toBlob((blob) => download(blob, `${session.preset()}-mask.png`));
}

// The image decoded by the browser, its RGBA handed to the session, which reads it.
async function loadMaskFile(file) {
  if (!file) return;
  $('load-mask').value = '';  // the same file again is a new choice
  try {
    await loadMaskImage(file);
  } finally {
    test.masksRead++;
  }
}

async function loadMaskImage(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    say(`${file.name} is not an image the browser can read`);
    return;
  }
  const canvas = document.createElement('canvas');
  [canvas.width, canvas.height] = [bitmap.width, bitmap.height];
  const ctx = canvas.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  const pixels = new Uint8Array(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data.buffer);
  await loadMask({ name: file.name, pixels, width: bitmap.width, height: bitmap.height });
}

// ---- For the test, and the benchmark button ----

// The bits of `preset` after `steps` steps on a fresh session, to compare with the native core's.
function checksumAfter(preset, steps, operator) {
  const s = new module.Sandbox();
  try {
    if (isolated) s.setThreads(sessionThreads());
    const refusal = s.load(preset) || (operator ? s.setOperator(operator) : '');
    if (refusal) throw new Error(refusal);
    s.step(steps);
    return s.checksum();
  } finally {
    s.delete();
  }
}

// The session's benchmark on the current flow, on its threads; about a second's steps
// unless told.
function runBenchmark(steps) {
  const cells = session.width() * session.height();
  try {
    return JSON.parse(session.benchmark(steps ?? Math.max(20, Math.round(2e7 / cells))));
  } finally {
    changed();
  }
}

// FNV-1a of the canvas's pixels: whether two pictures differ.
function pictureHash() {
  const canvas = $('flow');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let h = 0x811c9dc5;
  for (let i = 0; i < data.length; i++) h = Math.imul(h ^ data[i], 0x01000193);
  return (h >>> 0).toString(16);
}

start();
