// runnoch-web's page: objects with live values, state machines with their
// diagrams, trends. Every text from the run-time is put into the page as
// text (textContent), never as markup.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  session: null,
  objects: new Map(),   // name -> {n, k, v, s, t, num, vt, row}
  seq: 0, generation: 0,
  clockOffset: 0,       // server time - local time, ms
  source: null,
  machine: null,        // the machine shown: {name, data}
  trend: { names: [], series: new Map(), zoom: null },
};
const kMaxRows = 500;
const kColors = ['#1565c0', '#c62828', '#2e7d32', '#6a1b9a', '#ef6c00', '#00838f', '#5d4037', '#ad1457'];

function serverNow() { return Date.now() + state.clockOffset; }
function pad(n, w = 2) { return String(n).padStart(w, '0'); }
function clock(ms) {
  const d = new Date(ms);
  return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds()) + '.' + pad(d.getMilliseconds(), 3);
}
function duration(ms) {
  let s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600); s -= h * 3600;
  const m = Math.floor(s / 60); s -= m * 60;
  return (h ? h + ' h ' : '') + (h || m ? m + ' min ' : '') + s + ' s';
}
function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}
async function getJson(url) {
  const r = await fetch(url, { credentials: 'same-origin' });
  if (!r.ok) {
    let message = r.status + ' ' + r.statusText;
    try { message = (await r.json()).error || message; } catch (e) { /* not JSON */ }
    throw new Error(message);
  }
  return r.json();
}

// ---- connection and live values ----

function setStatus(connected, text) {
  const s = $('status');
  s.textContent = connected ? 'run-time connected' : 'run-time not connected';
  s.title = text || '';
  s.className = 'status ' + (connected ? 'up' : 'down');
}

async function loadObjects() {
  const snap = await getJson('/api/objects');
  state.clockOffset = snap.now - Date.now();
  state.seq = snap.seq;
  state.generation = snap.generation;
  state.objects = new Map();
  for (const o of snap.objects) state.objects.set(o.n, o);
  setStatus(snap.connected, snap.status);
  fillTypeFilter();
  renderObjects();
  fillMachineSelect();
  state.trendAddFilled = false;  // filled when the trend view is shown
  openEvents();
  // The time from the navigation's start to a page with its objects.
  if (!window.runnochLoadedAt) window.runnochLoadedAt = performance.now();
}

function openEvents() {
  if (state.source) state.source.close();
  const src = new EventSource('/api/events?seq=' + state.seq + '&generation=' + state.generation);
  state.source = src;
  src.addEventListener('changes', (e) => {
    const msg = JSON.parse(e.data);
    state.clockOffset = msg.now - Date.now();
    state.seq = msg.seq;
    for (const o of msg.objects) applyChange(o);
  });
  src.addEventListener('status', (e) => {
    const msg = JSON.parse(e.data);
    setStatus(msg.connected, msg.status);
  });
  src.addEventListener('reset', () => { src.close(); loadObjects().then(route).catch(showLoadError); });
  src.onerror = () => {
    // The browser retries by itself; a reset follows when the list changed.
    if (src.readyState === EventSource.CLOSED) setTimeout(() => loadObjects().then(route).catch(showLoadError), 2000);
  };
}

function showLoadError(err) {
  setStatus(false, String(err.message || err));
  setTimeout(() => loadObjects().then(route).catch(showLoadError), 3000);
}

function applyChange(o) {
  const old = state.objects.get(o.n);
  if (old && old.row) o.row = old.row;
  state.objects.set(o.n, o);
  if (o.row) updateRow(o, true);
  if (state.machine && state.machine.name === o.n) refreshMachine();
  let drawn = false;
  for (const [attr, time, value, num] of [['Val', o.t, o.v, o.num], ['Dat', o.dt, o.d, o.dnum]]) {
    const series = state.trend.series.get(o.n + '.' + attr);
    if (!series || time === undefined) continue;
    const last = series.points.length ? series.points[series.points.length - 1] : null;
    if (last && last[0] >= time) continue;  // already known
    series.points.push([time, num ? Number(value) : null]);
    drawn = true;
  }
  if (drawn) drawTrend();
}

// ---- objects ----

function fillTypeFilter() {
  const select = $('type-filter');
  const chosen = select.value;
  const kinds = [...new Set([...state.objects.values()].map((o) => o.k))].sort();
  select.replaceChildren(el('option', 'all'));
  select.firstChild.value = '';
  for (const k of kinds) { const opt = el('option', k); opt.value = k; select.append(opt); }
  select.value = kinds.includes(chosen) ? chosen : '';
}

function renderObjects() {
  const kind = $('type-filter').value;
  const part = $('name-filter').value.toLowerCase();
  const body = $('objects').tBodies[0];
  const rows = [];
  let matching = 0;
  for (const o of state.objects.values()) {
    o.row = null;
    if (kind && o.k !== kind) continue;
    if (part && !o.n.toLowerCase().includes(part)) continue;
    ++matching;
    if (rows.length < kMaxRows) rows.push(makeRow(o));
  }
  body.replaceChildren(...rows);
  $('object-count').textContent = matching > kMaxRows
    ? 'showing ' + kMaxRows + ' of ' + matching + ' objects; narrow the filter to see the others'
    : matching + ' objects';
}

function makeRow(o) {
  const tr = el('tr');
  tr.dataset.name = o.n;
  tr.append(el('td', o.n, 'name'), el('td', o.k), el('td', '', 'value'), el('td', '', 'value'), el('td', '', 'changed'));
  const links = el('td');
  if (o.k === 'VFSM') links.append(link('diagram', '#machine=' + encodeURIComponent(o.n)));
  links.append(link('trend', '#trend=' + encodeURIComponent(o.n + (o.hd ? '.Dat' : '.Val'))));
  tr.append(links);
  o.row = tr;
  updateRow(o, false);
  return tr;
}

function link(text, href) { const a = el('a', text); a.href = href; return a; }

function updateRow(o, flash) {
  const cells = o.row.cells;
  cells[2].textContent = o.s !== undefined ? o.s : '';
  cells[2].title = o.v !== undefined ? 'value ' + o.v : '';
  cells[3].textContent = o.d !== undefined ? o.d : '';
  const changed = Math.max(o.t || 0, o.dt || 0);
  cells[4].textContent = changed ? clock(changed) : '';
  if (flash) { o.row.classList.remove('flash'); void o.row.offsetWidth; o.row.classList.add('flash'); }
}

async function writeValue(ev) {
  ev.preventDefault();
  const target = $('write-target').value.trim();
  const dot = target.lastIndexOf('.');
  const result = $('write-result');
  if (dot <= 0) { result.textContent = 'give NAME.ATTR, e.g. Level.Dat'; result.className = 'error'; return; }
  result.textContent = 'writing\u2026'; result.className = 'muted';
  try {
    const r = await fetch('/api/write', {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Runnoch-Write': state.session.writeToken },
      body: JSON.stringify({ name: target.slice(0, dot), attr: target.slice(dot + 1), value: $('write-value').value }),
    });
    const body = await r.json();
    if (r.ok) { result.textContent = 'written'; result.className = 'ok'; }
    else { result.textContent = 'refused: ' + (body.error || body.text || r.status); result.className = 'error'; }
  } catch (e) { result.textContent = 'failed: ' + e.message; result.className = 'error'; }
}

// ---- state machines ----

// A diagram from the server as a node of this page: only drawing, nothing
// that runs or links.
function safeSvg(text) {
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  const svg = doc.documentElement;
  if (svg.nodeName !== 'svg') throw new Error('the diagram could not be read');
  for (const bad of svg.querySelectorAll('script, foreignObject, a')) bad.replaceWith(...bad.childNodes);
  for (const node of [svg, ...svg.querySelectorAll('*')]) {
    for (const attr of [...node.attributes]) if (/^on|href$/i.test(attr.name)) node.removeAttribute(attr.name);
  }
  return document.importNode(svg, true);
}

function fillMachineSelect() {
  const select = $('machine-select');
  const chosen = state.machine ? state.machine.name : select.value;
  const names = [...state.objects.values()].filter((o) => o.k === 'VFSM').map((o) => o.n);
  select.replaceChildren(...names.map((n) => { const opt = el('option', n); opt.value = n; return opt; }));
  if (names.includes(chosen)) select.value = chosen;
}

async function showMachine(name) {
  const box = $('diagram');
  if (!name) { box.replaceChildren(el('p', 'This run-time has no state machines.', 'muted')); return; }
  $('machine-select').value = name;
  state.machine = { name, data: null };
  box.replaceChildren(el('p', 'loading\u2026', 'muted'));
  try {
    const r = await fetch('/api/diagram?name=' + encodeURIComponent(name), { credentials: 'same-origin' });
    if (!r.ok) throw new Error((await r.json()).error || r.status);
    const svg = safeSvg(await r.text());
    if (state.machine && state.machine.name === name) box.replaceChildren(svg);
  } catch (e) {
    box.replaceChildren(el('p', 'No diagram: ' + e.message, 'error'));
  }
  refreshMachine();
}

async function refreshMachine() {
  if (!state.machine) return;
  const name = state.machine.name;
  let data;
  try { data = await getJson('/api/machine?name=' + encodeURIComponent(name)); } catch (e) { return; }
  if (!state.machine || state.machine.name !== name) return;
  state.machine.data = data;
  $('machine-type').textContent = 'type ' + data.type;
  $('machine-state').textContent = data.state !== undefined ? data.state + ' ' + (data.stateName || '') : '\u2013';
  const box = $('diagram');
  for (const g of box.querySelectorAll('g.current, g.last')) g.classList.remove('current', 'last');
  if (data.state !== undefined) {
    const node = box.querySelector('g[id="state_' + data.state + '"]');
    if (node) node.classList.add('current');
  }
  const last = data.transitions.length ? data.transitions[data.transitions.length - 1] : null;
  $('machine-last').textContent = last ? last.fromName + ' \u2192 ' + last.toName + ' at ' + clock(last.t) : '\u2013';
  if (last) {
    for (const g of box.querySelectorAll('g[id^="tr_' + last.from + '_' + last.to + '_"]')) g.classList.add('last');
  }
  const rows = data.transitions.slice().reverse().map((t) => {
    const tr = el('tr');
    tr.append(el('td', clock(t.t)), el('td', t.from + ' ' + t.fromName), el('td', t.to + ' ' + t.toName));
    return tr;
  });
  $('transitions').tBodies[0].replaceChildren(...rows);
  updateTimeInState();
}

function updateTimeInState() {
  const data = state.machine && state.machine.data;
  if (!data || !data.since) { $('machine-time').textContent = '\u2013'; return; }
  const known = data.transitions.length > 0;
  $('machine-time').textContent = (known ? '' : 'at least ') + duration(serverNow() - data.since);
}

// ---- trends ----

function fillTrendAdd() {
  if (state.trendAddFilled) return;
  state.trendAddFilled = true;
  const select = $('trend-add');
  const options = [el('option', 'attribute\u2026')];
  options[0].value = '';
  for (const o of state.objects.values()) {
    for (const [attr, num] of [['Val', o.num], ['Dat', o.dnum]]) {
      if (!num) continue;
      const opt = el('option', o.n + '.' + attr);
      opt.value = o.n + '.' + attr;
      options.push(opt);
    }
  }
  select.replaceChildren(...options);
}

async function showTrend(names) {
  fillTrendAdd();
  const t = state.trend;
  t.names = names.filter((n, i) => n && names.indexOf(n) === i);
  t.series = new Map();
  t.zoom = null;
  $('trend-unzoom').disabled = true;
  for (const [i, name] of t.names.entries()) {
    t.series.set(name, { color: kColors[i % kColors.length], points: [] });
  }
  renderChips();
  await loadTrend();
}

function historyDb() { return !!(state.session && state.session.historyDb); }

// The trend export: with a store, the rows of the window shown.
function setCsvLink() {
  const csv = new URLSearchParams();
  for (const name of state.trend.names) csv.append('name', name);
  if (historyDb()) {
    const { from, to } = trendRange();
    csv.set('from', String(Math.floor(from)));
    csv.set('to', String(Math.ceil(to)));
  }
  $('trend-csv').href = '/api/trend.csv?' + csv.toString();
}

// The points of every series shown: from the server's memory, or with a
// store those of the window (reduced to about one slice a pixel), then the
// live changes that came meanwhile.
async function loadTrend() {
  const t = state.trend;
  const load = t.load = (t.load || 0) + 1;
  setCsvLink();
  let query = '';
  if (historyDb()) {
    const { from, to } = trendRange();
    const buckets = Math.max(100, Math.min(4000, Math.round($('trend-canvas').clientWidth || 1000)));
    query = '&from=' + Math.floor(from) + '&to=' + Math.ceil(to + 60000) + '&buckets=' + buckets;
  }
  const problems = [];
  for (const name of t.names) {
    try {
      const data = await getJson('/api/trend?name=' + encodeURIComponent(name) + query);
      if (load !== t.load) return;  // a newer window is on its way
      const series = t.series.get(name);
      if (series) series.points = data.points.concat(series.points.filter((p) => p[0] > (data.points.length ? data.points[data.points.length - 1][0] : 0)));
    } catch (e) { problems.push(name + ': ' + e.message); }
  }
  $('trend-problem').textContent = problems.join('; ');
  drawTrend();
}

function renderChips() {
  const list = $('trend-series');
  list.replaceChildren(...state.trend.names.map((name) => {
    const li = el('li', name);
    li.style.borderColor = state.trend.series.get(name).color;
    const remove = el('button', '\u00d7');
    remove.type = 'button';
    remove.title = 'remove';
    remove.addEventListener('click', () => setTrendHash(state.trend.names.filter((n) => n !== name)));
    li.append(remove);
    return li;
  }));
}

function setTrendHash(names) { location.hash = 'trend=' + names.map(encodeURIComponent).join(','); }

const plot = { left: 70, right: 20, top: 16, bottom: 36 };

function trendRange() {
  const t = state.trend;
  const now = serverNow();
  if (t.zoom) return t.zoom;
  const window = Number($('trend-window').value);
  let from = now - (state.session ? state.session.historyMinutes : 10) * 60000;
  if (window) from = now - window * 1000;
  else if (!historyDb()) {
    let first = Infinity;
    for (const s of t.series.values()) if (s.points.length) first = Math.min(first, s.points[0][0]);
    if (first !== Infinity) from = Math.max(from, first - 1000);
  }
  return { from, to: now };
}

function drawTrend() {
  const canvas = $('trend-canvas');
  if ($('view-trend').hidden) return;
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio)) { canvas.width = Math.round(width * ratio); canvas.height = Math.round(height * ratio); }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  const { from, to } = trendRange();
  // The value range over what is visible, including the value held from
  // before the range's start.
  let lo = Infinity, hi = -Infinity;
  for (const s of state.trend.series.values()) {
    for (let i = 0; i < s.points.length; ++i) {
      const [t, v] = s.points[i];
      const next = i + 1 < s.points.length ? s.points[i + 1][0] : Infinity;
      if (v === null || next < from || t > to) continue;
      lo = Math.min(lo, v); hi = Math.max(hi, v);
    }
  }
  if (lo === Infinity) { lo = 0; hi = 1; }
  if (lo === hi) { lo -= 1; hi += 1; }
  const pad = (hi - lo) * 0.08; lo -= pad; hi += pad;
  const x = (t) => plot.left + (t - from) / (to - from) * (width - plot.left - plot.right);
  const y = (v) => height - plot.bottom - (v - lo) / (hi - lo) * (height - plot.top - plot.bottom);
  // Axes and grid: values on round steps, times spread evenly.
  g.strokeStyle = '#e0e4e7'; g.fillStyle = '#6a7780'; g.font = '11px sans-serif'; g.lineWidth = 1;
  const raw = (hi - lo) / 5, magnitude = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * magnitude).find((v) => v >= raw);
  for (let v = Math.ceil(lo / step) * step; v <= hi; v += step) {
    const yy = Math.round(y(v)) + 0.5;
    g.beginPath(); g.moveTo(plot.left, yy); g.lineTo(width - plot.right, yy); g.stroke();
    g.textAlign = 'right'; g.fillText(Number(v.toPrecision(6)).toString(), plot.left - 6, yy + 4);
  }
  for (let i = 0; i <= 6; ++i) {
    const t = from + (to - from) * i / 6, xx = Math.round(x(t)) + 0.5;
    g.beginPath(); g.moveTo(xx, plot.top); g.lineTo(xx, height - plot.bottom); g.stroke();
    g.textAlign = i === 0 ? 'left' : i === 6 ? 'right' : 'center';
    const d = new Date(t);
    const label = to - from < 20000 ? clock(t).slice(0, 10)
      : to - from > 86400000 ? String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0') + ' ' + clock(t).slice(0, 5)
        : clock(t).slice(0, 8);
    g.fillText(label, xx, height - plot.bottom + 16);
  }
  g.save();
  g.beginPath(); g.rect(plot.left, plot.top, width - plot.left - plot.right, height - plot.top - plot.bottom); g.clip();
  // Each value is held until the next change: a step, never a slope.
  // plot.steps keeps the level segments drawn, in CSS pixels.
  plot.steps = {};
  for (const [name, s] of state.trend.series.entries()) {
    g.strokeStyle = s.color; g.lineWidth = 2; g.beginPath();
    const steps = plot.steps[name] = [];
    let pen = false;
    for (let i = 0; i < s.points.length; ++i) {
      const [t, v] = s.points[i];
      const end = i + 1 < s.points.length ? s.points[i + 1][0] : serverNow();
      if (v === null) { pen = false; continue; }
      if (!pen) { g.moveTo(x(t), y(v)); pen = true; } else g.lineTo(x(t), y(v));
      g.lineTo(x(end), y(v));
      steps.push({ value: v, x1: x(t), x2: x(end), y: y(v) });
    }
    g.stroke();
  }
  g.restore();
  if (plot.drag) {
    g.fillStyle = 'rgba(21,101,192,0.15)';
    g.fillRect(Math.min(plot.drag.a, plot.drag.b), plot.top, Math.abs(plot.drag.b - plot.drag.a), height - plot.top - plot.bottom);
  }
}

function trendTimeAt(px) {
  const { from, to } = trendRange();
  const width = $('trend-canvas').clientWidth;
  return from + (px - plot.left) / (width - plot.left - plot.right) * (to - from);
}

function setupTrendZoom() {
  const canvas = $('trend-canvas');
  canvas.addEventListener('mousedown', (e) => { plot.drag = { a: e.offsetX, b: e.offsetX }; });
  canvas.addEventListener('mousemove', (e) => { if (plot.drag) { plot.drag.b = e.offsetX; drawTrend(); } });
  window.addEventListener('mouseup', () => {
    if (!plot.drag) return;
    const { a, b } = plot.drag;
    plot.drag = null;
    if (Math.abs(b - a) > 5) {
      state.trend.zoom = { from: trendTimeAt(Math.min(a, b)), to: trendTimeAt(Math.max(a, b)) };
      $('trend-unzoom').disabled = false;
      // With a store the zoomed window is read again, in full detail.
      if (historyDb()) loadTrend();
    }
    drawTrend();
  });
  const rangeChanged = () => { if (historyDb()) loadTrend(); else drawTrend(); };
  $('trend-unzoom').addEventListener('click', () => { state.trend.zoom = null; $('trend-unzoom').disabled = true; rangeChanged(); });
  $('trend-window').addEventListener('change', rangeChanged);
  // The window moves with the clock: the export takes the one shown now.
  $('trend-csv').addEventListener('click', setCsvLink);
  $('trend-add').addEventListener('change', (e) => {
    if (e.target.value) setTrendHash(state.trend.names.concat([e.target.value]));
    e.target.value = '';
  });
}

// ---- types: readable text, diagram, edit mode ----

const types = { names: [], current: null, editing: false, timer: null, seq: 0, urls: [] };

async function showTypes(name) {
  const select = $('types-select');
  try {
    types.names = (await getJson('/api/types')).types;
  } catch (e) {
    $('types-diagram').replaceChildren(el('p', 'No types: ' + e.message, 'error'));
    return;
  }
  select.replaceChildren(...types.names.map((n) => { const opt = el('option', n); opt.value = n; return opt; }));
  const chosen = types.names.includes(name) ? name : (types.names[0] || '');
  select.value = chosen;
  setEditing(false);
  if (!chosen) { $('types-diagram').replaceChildren(el('p', 'The type directory holds no types.', 'muted')); return; }
  try {
    showTypeResult(await getJson('/api/type?name=' + encodeURIComponent(chosen)));
  } catch (e) {
    $('types-diagram').replaceChildren(el('p', 'Cannot read the type: ' + e.message, 'error'));
  }
}

function setEditing(on) {
  types.editing = on;
  $('types-editor').hidden = !on;
  $('types-view').hidden = on;
  $('types-edit').textContent = on ? 'Stop editing' : 'Edit';
  if (on) { $('types-editor').value = types.current ? types.current.text : ''; $('types-editor').focus(); }
}

// The text, its diagnostics (with their lines) and its diagram.
function showTypeResult(r) {
  types.current = r;
  $('types-view').replaceChildren(...r.text.split('\n').map((line, i) => {
    const span = el('span', line + '\n');
    span.dataset.line = i + 1;
    return span;
  }));
  const list = $('types-diagnostics');
  list.replaceChildren(...r.diagnostics.map((d) => {
    const li = el('li', 'line ' + d.line + ':' + d.column + ': ' + d.severity + ': ' + d.text, d.severity);
    li.dataset.line = d.line;
    li.addEventListener('click', () => goToLine(d.line));
    return li;
  }));
  $('types-summary').textContent = r.errors + ' error(s), ' + r.warnings + ' warning(s)';
  $('types-summary').className = r.errors ? 'error' : r.warnings ? 'muted' : 'ok';
  const box = $('types-diagram');
  if (r.svg) {
    try { box.replaceChildren(safeSvg(r.svg)); } catch (e) { box.replaceChildren(el('p', e.message, 'error')); }
  } else if (r.errors) {
    box.classList.add('stale');
  } else {
    box.replaceChildren(el('p', r.diagramError || 'No diagram.', 'muted'));
  }
  if (r.svg) box.classList.remove('stale');
  setDownloads(r);
}

function goToLine(line) {
  const editor = $('types-editor');
  if (!types.editing) setEditing(true);
  const lines = editor.value.split('\n');
  const start = lines.slice(0, line - 1).reduce((n, l) => n + l.length + 1, 0);
  editor.focus();
  editor.setSelectionRange(start, start + (lines[line - 1] || '').length);
}

function setDownloads(r) {
  for (const url of types.urls) URL.revokeObjectURL(url);
  types.urls = [];
  const name = r.name || 'type';
  const link = (id, ext, text) => {
    const a = $(id);
    if (text === undefined) { a.removeAttribute('href'); a.classList.add('disabled'); a.title = 'fix the errors first'; return; }
    const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    types.urls.push(url);
    a.href = url; a.download = name + ext; a.classList.remove('disabled'); a.title = '';
  };
  link('types-dl-vfsm', '.vfsm', r.text);
  link('types-dl-iod', '.iod', r.iod);
  link('types-dl-str', '.str', r.str);
}

// Checked by the server a moment after the last key.
function typeEdited() {
  clearTimeout(types.timer);
  types.timer = setTimeout(checkEdit, 250);
}

async function checkEdit() {
  const seq = ++types.seq;
  const text = $('types-editor').value;
  try {
    const r = await fetch('/api/vfsm/check', {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Runnoch-Write': state.session.writeToken },
      body: JSON.stringify({ text }),
    });
    const body = await r.json();
    if (seq !== types.seq) return;  // a later edit is on its way
    if (!r.ok) { $('types-summary').textContent = body.error || r.status; $('types-summary').className = 'error'; return; }
    showTypeResult(body);
  } catch (e) {
    if (seq === types.seq) { $('types-summary').textContent = 'check failed: ' + e.message; $('types-summary').className = 'error'; }
  }
}

// ---- views ----

function route() {
  let hash = location.hash.slice(1);
  try { hash = decodeURIComponent(hash); } catch (e) { /* left as typed */ }
  const [view, arg] = hash.includes('=') ? [hash.slice(0, hash.indexOf('=')), hash.slice(hash.indexOf('=') + 1)] : [hash || 'objects', ''];
  const name = ['objects', 'machine', 'trend', 'types'].includes(view) ? view : 'objects';
  for (const v of ['objects', 'machine', 'trend', 'types']) {
    $('view-' + v).hidden = v !== name;
    $('tab-' + v).classList.toggle('active', v === name);
  }
  if (name !== 'machine') state.machine = null;
  if (name === 'machine') {
    const machines = [...state.objects.values()].filter((o) => o.k === 'VFSM');
    showMachine(arg || (machines.length ? machines[0].n : ''));
  } else if (name === 'types') {
    if (!types.editing || arg !== (types.current && types.current.name)) showTypes(arg);
  } else if (name === 'trend') {
    const raw = location.hash.slice(1);
    const decode = (n) => { try { return decodeURIComponent(n); } catch (e) { return n; } };
    const names = raw.startsWith('trend=') ? raw.slice(6).split(',').filter(Boolean).map(decode) : state.trend.names;
    showTrend(names);
  }
}

// The session (write token, writable attributes), asked again until the
// server answers.
async function boot() {
  try {
    state.session = await getJson('/api/session');
  } catch (e) {
    setStatus(false, String(e.message || e));
    setTimeout(boot, 3000);
    return;
  }
  const list = $('writable-list');
  for (const w of state.session.writable) { const opt = el('option'); opt.value = w; list.append(opt); }
  if (!state.session.writable.length) $('write-target').placeholder = 'no attribute is writable';
  if (state.session.historyDb) {
    // The store reaches back further than the server's memory.
    const select = $('trend-window');
    for (const [seconds, text] of [[3600, '1 h'], [6 * 3600, '6 h'], [86400, '1 day'], [7 * 86400, '7 days'], [30 * 86400, '30 days']]) {
      const opt = el('option', text); opt.value = String(seconds); select.append(opt);
    }
    select.querySelector('option[value="0"]').textContent = state.session.historyMinutes + ' min';
    $('trend-source').textContent = 'from the history store';
  }
  try { await loadObjects(); } catch (e) { showLoadError(e); return; }
  route();
}

function start() {
  // A token given in the address has become a cookie: keep it out of the
  // address bar and the history.
  if (new URLSearchParams(location.search).has('token')) history.replaceState(null, '', '/' + location.hash);
  $('type-filter').addEventListener('change', renderObjects);
  $('name-filter').addEventListener('input', renderObjects);
  $('write-form').addEventListener('submit', writeValue);
  $('machine-select').addEventListener('change', (e) => { location.hash = 'machine=' + encodeURIComponent(e.target.value); });
  $('types-select').addEventListener('change', (e) => { location.hash = 'types=' + encodeURIComponent(e.target.value); });
  $('types-edit').addEventListener('click', () => setEditing(!types.editing));
  $('types-editor').addEventListener('input', typeEdited);
  setupTrendZoom();
  window.addEventListener('hashchange', route);
  window.addEventListener('resize', drawTrend);
  setInterval(() => { updateTimeInState(); if (!state.trend.zoom) drawTrend(); }, 500);
  boot();
}

start();
