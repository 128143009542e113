// The page shell: the common helpers, start-up, the chat view, the dialogs and the quit flow.
'use strict';

let session = null;
let system = null;
let wallet = null;
let modelSettings = null;
let busy = false;
let expert = false;

const $ = (id) => document.getElementById(id);
const isMac = /mac|iphone|ipad/i.test(navigator.userAgentData?.platform || navigator.platform || '');
const narrowQuery = window.matchMedia('(max-width: 780px)');

const platformLabels = { windows: 'Windows', darwin: 'macOS', linux: 'Linux', amd64: 'x64', arm64: 'ARM64' };
const resourceKinds = [
  ['models', '模型'], ['packages', '软件包'], ['images', '镜像'], ['drivers', '驱动'], ['runtime', '运行时'],
];
const names = {
  'startup.inspect': '开机启动项',
  'system.inspect': '系统体检',
  'processes.inspect': '进程内存',
  'network.diagnose': '网络诊断',
  'network.inspect': '网卡信息',
  'drivers.inspect': '网络设备与驱动',
  'tools.catalog': '维护工具集合',
  'tools.launch': '系统工具启动',
  'resources.scan': '盘内资源',
  'models.inspect': '本地模型',
  'tools.install': '便携工具安装',
  'report.create': '保存体检报告',
  'reports.list': '历史报告',
};
const commands = [
  ['/启动项', '开机自启清单与状态'],
  ['/体检', '系统与内存、磁盘'],
  ['/进程', '进程工作集内存'],
  ['/网络', '网卡、DNS、云端 HTTPS'],
  ['/驱动', '硬件 ID、故障码、盘内驱动'],
  ['/工具', '可打开的系统工具与资源集合'],
  ['/资源', '盘内软件、模型、镜像'],
  ['/模型', '本地模型服务状态'],
  ['/安装', '便携体检工具 · 确认后安装'],
  ['/报告', '新的体检报告 · 确认后保存'],
  ['/救援', '无法启动时的准备方案'],
];
const versionConflict = '对话已经更新，请刷新后重试；未执行操作';

// ---- common helpers -------------------------------------------------------------------------

function platformLabel(value) {
  return platformLabels[value] ?? String(value ?? '');
}

function gib(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return msg('未获得');
  return (value / 1073741824).toFixed(1) + ' GB';
}

function bytes(value) {
  if (typeof value === 'number' && value >= 1073741824) return gib(value);
  if (typeof value !== 'number' || !Number.isFinite(value)) return msg('未获得');
  return (value / 1048576).toFixed(1) + ' MB';
}

// An error that keeps its Chinese source, so that it is shown in the current language.
class PageError extends Error {
  constructor(source, values) {
    super(t(source, values));
    this.i18n = msg(source, values);
  }
}

function errorSource(error) {
  if (error && error.i18n) return error.i18n;
  return String(error?.message ?? error ?? '操作未完成');
}

// The data of a server reply, or its failure as an error.
async function replyData(reply) {
  if (!reply.ok) throw new PageError('请求未完成 ({status})', { status: reply.status });
  const envelope = await reply.json();
  if (!envelope.ok) throw new PageError(envelope.error || '操作未完成');
  return envelope.data;
}

async function run(action, input = {}) {
  return replyData(await fetch('/api/run', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ action, input: { ...input, locale: I18n.language() } }),
  }));
}

let toastTimer = 0;
function toast(text, values) {
  const box = $('toast');
  ui(box, text, values);
  box.hidden = false;
  // A newer toast owns the box: the previous one's timer must not hide it early.
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.hidden = true; }, 4200);
}

function fail(error) {
  console.warn(error);
  toast(errorSource(error));
}

function el(tag, text, style, raw) {
  const node = document.createElement(tag);
  if (style) node.className = style;
  if (text !== undefined && text !== null && text !== '') {
    if (raw || tag === 'pre' || tag === 'code') node.textContent = typeof text === 'object' ? t(text) : String(text);
    else ui(node, text);
  }
  return node;
}

let dialogReturn = null;
function dialog(title, note) {
  const box = $('dialog');
  const content = $('dialog-content');
  content.replaceChildren();
  content.append(el('p', 'TAMRIK / MAINTENANCE', 'eyebrow', true));
  const heading = el('h2', title);
  heading.id = 'dialog-title';
  content.append(heading);
  if (note) content.append(el('p', note, 'dialog-note'));
  if (!box.open) {
    dialogReturn = document.activeElement;
    box.showModal();
  }
  return content;
}

function closeDialog() {
  const box = $('dialog');
  if (box.open) box.close();
}

function button(text, actionId, handler, style = 'primary') {
  const node = el('button', text, style);
  node.type = 'button';
  if (actionId) node.dataset.actionId = actionId;
  node.addEventListener('click', async () => {
    node.disabled = true;
    try {
      await handler(node);
    } catch (error) {
      fail(error);
    } finally {
      node.disabled = false;
    }
  });
  return node;
}

const jsonText = (data) => JSON.stringify(data ?? null, null, 2);

function detail(parent, json) {
  const section = el('details', null, 'raw-json');
  section.append(el('summary', '查看真实结果 JSON'), el('pre', json));
  parent.append(section);
  return section;
}

function table(parent, headings, rows) {
  const wrap = el('div', null, 'table-wrap');
  // A scrolling region must be reachable by keyboard.
  wrap.tabIndex = 0;
  const grid = el('table');
  const head = el('tr');
  for (const heading of headings) head.append(el('th', heading));
  grid.append(el('thead'), el('tbody'));
  grid.tHead.append(head);
  for (const row of rows) {
    const line = el('tr');
    for (const cell of row) {
      const td = el('td');
      if (cell !== undefined && cell !== null) td.textContent = typeof cell === 'object' ? t(cell) : String(cell);
      line.append(td);
    }
    grid.tBodies[0].append(line);
  }
  wrap.append(grid);
  parent.append(wrap);
  return grid;
}

// A small bar for a used share, with the figures as its label (also for screen readers).
function meter(parent, label, used, total) {
  const share = total > 0 ? Math.min(100, Math.max(0, Math.round((used / total) * 100))) : 0;
  const row = el('div', null, 'meter-row');
  const caption = el('span', msg('{label}：已用 {used} / 共 {total}', { label: msg(label), used: gib(used), total: gib(total) }), 'meter-label');
  caption.id = `meter-${Math.random().toString(36).slice(2)}`;
  const bar = el('div', null, 'meter');
  bar.setAttribute('role', 'meter');
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', '100');
  bar.setAttribute('aria-valuenow', String(share));
  bar.setAttribute('aria-labelledby', caption.id);
  const fill = el('div', null, share >= 90 ? 'meter-fill high' : 'meter-fill');
  fill.style.width = `${share}%`;
  bar.append(fill);
  row.append(caption, bar);
  parent.append(row);
  return bar;
}

// ---- layout ---------------------------------------------------------------------------------

function drawerOpen() {
  return document.body.classList.contains('drawer-open');
}

function updateInert() {
  $('sidebar').inert = narrowQuery.matches && !drawerOpen();
}

function setDrawer(open) {
  document.body.classList.toggle('drawer-open', open);
  $('history-open').setAttribute('aria-expanded', String(open));
  updateInert();
  if (open) $('new-chat').focus();
}

function closeDrawer() {
  if (drawerOpen()) {
    setDrawer(false);
    $('history-open').focus();
  }
}

function setCollapsed(collapsed, store) {
  document.body.classList.toggle('sidebar-collapsed', collapsed);
  const toggle = $('sidebar-toggle');
  toggle.setAttribute('aria-expanded', String(!collapsed));
  attr(toggle, 'aria-label', collapsed ? '展开侧栏' : '收起侧栏');
  attr(toggle, 'title', collapsed ? '展开侧栏' : '收起侧栏');
  if (store) localStorage.setItem('tamrik.sidebar.collapsed', collapsed ? '1' : '0');
}

function showView(name) {
  if (narrowQuery.matches) closeDrawer();
  for (const view of ['chat', 'tools', 'resources', 'rescue']) $(`${view}-view`).hidden = view !== name;
  for (const item of document.querySelectorAll('.nav-item')) {
    const active = item.dataset.view === name;
    item.classList.toggle('active', active);
    if (active) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  if (name === 'resources') resources().catch(fail);
  if (name === 'tools') toolCollection().catch(fail);
}

// ---- conversations --------------------------------------------------------------------------

function setBusy(on, text = '● 正在处理当前任务…') {
  busy = on;
  for (const id of ['send', 'new-chat', 'question', 'engine-select', 'cloud-model', 'language-select']) $(id).disabled = on;
  for (const node of document.querySelectorAll('.proposal-button')) node.disabled = on;
  const status = $('busy-status');
  status.hidden = !on;
  if (on) ui(status, text);
}

async function listSessions() {
  drawSessions(await run('chat.list', {}));
}

function drawSessions(rows) {
  const list = $('session-list');
  list.replaceChildren();
  for (const row of rows ?? []) {
    const item = el('button', row.title, 'session-item', row.title !== '新对话');
    item.type = 'button';
    item.title = row.updated_at ?? '';
    if (session && row.id === session.id) {
      item.classList.add('active');
      item.setAttribute('aria-current', 'true');
    }
    item.addEventListener('click', () => openSession(row.id).catch(fail));
    list.append(item);
  }
}

async function openSession(id) {
  if (busy) return;
  session = await run('chat.read', { session_id: id });
  showView('chat');
  render();
  await listSessions();
}

async function newChat() {
  if (busy) return;
  session = await run('chat.start', {});
  showView('chat');
  render();
  await listSessions();
  $('question').focus();
}

// A heading for something done: the mark stays, the text after it is translated.
function doneHeading(text) {
  const heading = el('h3');
  heading.append('✓ ', el('span', text));
  return heading;
}

function messageBlock(message, view, trace) {
  const role = message.role;
  if (role === 'user' || role === 'assistant' || role === 'notice') {
    const block = el('div', null, `message ${role}`);
    const label = { user: '你', assistant: 'Tamrik', notice: '提示' }[role];
    block.append(el('span', label, 'message-label', role === 'assistant'), el('div', message.text, 'message-text', true));
    return block;
  }
  if (role === 'action') {
    const json = jsonText(message.data);
    trace.push({ action: message.action, json });
    const card = el('article', null, 'card action-card');
    card.dataset.actionId = message.action ?? '';
    card.append(doneHeading(names[message.action] ?? message.action ?? ''));
    result(card, message.action, message.data ?? {});
    detail(card, json);
    return card;
  }
  if (role === 'proposal') {
    const card = el('article', null, 'card proposal-card');
    card.dataset.actionId = message.action ?? '';
    card.append(message.completed ? doneHeading('已完成') : el('h3', '等待你确认'), el('p', message.text));
    const pending = (view.pending ?? []).some((p) => p.id === message.proposal_id);
    if (!message.completed && pending) {
      const confirmButton = button('确认执行', 'chat.confirm', () => confirmProposal(message.proposal_id));
      confirmButton.classList.add('proposal-button');
      confirmButton.disabled = busy;
      card.append(confirmButton);
    }
    return card;
  }
  return el('div', message.text, 'message', true);
}

function render(view = session) {
  const messages = view?.messages ?? [];
  const title = $('task-title');
  if (messages.length) {
    I18n.bind(title, '{title}', { title: view.title });
  } else {
    ui(title, '新对话');
  }
  $('welcome').hidden = messages.length > 0;
  const box = $('messages');
  box.replaceChildren();
  const trace = [];
  for (const message of messages) box.append(messageBlock(message, view, trace));
  const traceContent = $('trace-content');
  traceContent.replaceChildren();
  for (const { action, json } of trace) {
    const entry = el('details', null, 'trace-entry');
    entry.append(el('summary', action, null, true), el('pre', json));
    traceContent.append(entry);
  }
  ui($('trace-count'), '{count} 项动作', { count: trace.length });
  box.lastElementChild?.scrollIntoView({ block: 'end' });
}

function fileLine(file) {
  const row = el('div', null, 'file-line');
  row.append(el('span', file.path, 'path', true), el('span', bytes(file.size_bytes), 'size'));
  return row;
}

function line(parent, text, style) {
  const node = el('p', text, style);
  parent.append(node);
  return node;
}

// The card body of an action result, by action id.
function result(card, id, data) {
  const body = el('div', null, 'card-body');
  card.append(body);
  switch (id) {
    case 'system.inspect': {
      let name = platformLabel(data.os);
      if (data.os_version) name += ' ' + data.os_version;
      name += ' ' + platformLabel(data.arch);
      if (data.cpu_model) name += ' · ' + data.cpu_model;
      line(body, msg('{system} · {count} 个逻辑处理器', { system: name, count: data.cpu_threads ?? 0 }), 'stat');
      line(body, msg('总内存 {size}', { size: gib(data.memory_bytes) }));
      line(body, msg('可用内存 {size}', { size: gib(data.available_memory_bytes) }));
      if (typeof data.memory_bytes === 'number' && typeof data.available_memory_bytes === 'number') {
        meter(body, '内存', data.memory_bytes - data.available_memory_bytes, data.memory_bytes);
      }
      const volumes = data.volumes ?? [];
      table(body, ['磁盘', '文件系统', '可用 / 总量'], volumes.map((v) => [
        [v.path, v.label].filter(Boolean).join(' '), v.file_system, `${t(gib(v.free_bytes))} / ${t(gib(v.size_bytes))}`,
      ]));
      for (const volume of volumes) {
        if (typeof volume.size_bytes === 'number' && volume.size_bytes > 0) {
          meter(body, [volume.path, volume.label].filter(Boolean).join(' '), volume.size_bytes - (volume.free_bytes ?? 0), volume.size_bytes);
        }
      }
      break;
    }
    case 'startup.inspect': {
      const state = { enabled: '已启用', disabled: '已禁用' };
      table(body, ['名称', '来源', '状态'], (data.items ?? []).map((item) => [
        item.name, msg(item.source ?? ''), msg(state[item.state] ?? '待核实'),
      ]));
      if (data.note) line(body, data.note, 'note');
      for (const warning of data.warnings ?? []) line(body, warning, 'warning');
      const mac = system?.os === 'darwin';
      body.append(button(mac ? '打开登录项设置' : '打开任务管理器', 'tools.launch',
        () => openTool(mac ? 'login-items' : 'task-manager'), 'secondary'));
      break;
    }
    case 'processes.inspect':
      table(body, ['进程', 'PID', '工作集内存'], (data.processes ?? []).slice(0, 10).map((p) => [
        p.name, p.pid, bytes(p.memory_bytes),
      ]));
      line(body, data.note || '只读查看，没有结束进程。', 'note');
      break;
    case 'network.diagnose': {
      const checks = data.checks ?? [];
      line(body, msg('DNS：{dns} · 云端 HTTPS：{https}', {
        dns: msg(checks[0]?.ok === true ? '解析成功' : '未成功'),
        https: msg(checks[1]?.ok === true ? '可达' : '未确认'),
      }), 'stat');
      line(body, data.note || '仅检测，不修改网络配置。', 'note');
      break;
    }
    case 'drivers.inspect': {
      const devices = data.devices ?? [];
      const unread = msg('未读到');
      table(body, ['设备', '故障码', '驱动 / INF'], devices.map((d) => [
        d.name || unread, d.error_code ?? unread,
        `${d.driver_version ? d.driver_version : t('未读到')} / ${d.inf_name ? d.inf_name : t('未读到')}`,
      ]));
      line(body, msg('本盘驱动文件 {count} 个，尚未自动匹配或安装。', { count: (data.offline_files ?? []).length }));
      for (const device of devices) {
        const ids = el('details', null, 'hardware-ids');
        ids.append(el('summary', msg('{name} · 硬件 ID', { name: device.name || msg('未知设备') })));
        const list = device.hardware_ids ?? [];
        ids.append(list.length ? el('pre', list.join('\n')) : el('p', '未读到硬件 ID'));
        body.append(ids);
      }
      if (data.note) line(body, data.note, 'note');
      break;
    }
    case 'tools.catalog': {
      const portable = data.portable_tools ?? [];
      const builtin = data.builtin_tools ?? [];
      line(body, msg('系统工具 {system} 项可用 · 本盘工具 {portable} 项已准备', {
        system: builtin.filter((x) => x.ready).length, portable: portable.filter((x) => x.ready).length,
      }), 'stat');
      for (const tool of [...portable, ...builtin]) {
        const row = el('div', null, 'tool-line');
        row.append(el('span', msg('{name}{version} · {source}', {
          name: msg(tool.name), version: tool.version ? ' ' + tool.version : '',
          source: msg(tool.ready ? tool.source ?? '' : '未包含当前平台的工具包'),
        })));
        if (tool.ready) row.append(button(msg('打开 {name}', { name: msg(tool.name) }), 'tools.launch', () => openTool(tool.id), 'secondary'));
        body.append(row);
      }
      if (data.note) line(body, data.note, 'note');
      break;
    }
    case 'tools.launch':
      line(body, msg('{name}: {note}', { name: msg(data.name ?? ''), note: msg(data.note ?? '') }));
      break;
    case 'resources.scan': {
      const files = data.files ?? [];
      if (!files.length) {
        line(body, '没有发现资源文件；请按标准目录提前放入。');
        break;
      }
      const counts = resourceKinds
        .map(([kind, label]) => [label, files.filter((f) => f.kind === kind).length])
        .filter(([, count]) => count > 0);
      line(body, counts.map(([label, count]) => t('{name} {count} 项', { name: msg(label), count })).join(' · '), 'stat');
      for (const file of files.slice(0, 8)) body.append(fileLine(file));
      break;
    }
    case 'models.inspect':
      line(body, data.ready ? '本地模型服务可用' : '本地模型服务未启动', 'stat');
      if (data.advice) line(body, data.advice, 'note');
      break;
    case 'tools.install':
      line(body, '文件校验与实际启动验证已通过。');
      break;
    case 'report.create':
      line(body, '新的报告已保存到本盘 data/reports。');
      break;
    case 'reports.list':
      line(body, msg('本盘有 {count} 份体检报告。', { count: data.length }));
      break;
    default:
      break;
  }
}

async function send(message) {
  const text = String(message ?? '');
  if (busy || !text.trim()) return;
  if (!session) await newChat();
  if (!session) return;
  showView('chat');
  const engine = $('engine-select').value;
  setBusy(true, engine === 'local' ? '● 本盘离线 AI：校验与启动可能需要几十秒…' : '● 正在检测与回答…');
  const id = session.id;
  let polling = true;
  const poll = setInterval(async () => {
    try {
      const snapshot = await run('chat.progress', { session_id: id });
      if (polling && snapshot && session?.id === id) render(snapshot);
    } catch {
      // The final reply shows what the poll missed.
    }
  }, 800);
  const bubble = messageBlock({ role: 'user', text });
  $('messages').append(bubble);
  $('welcome').hidden = true;
  bubble.scrollIntoView({ block: 'end' });
  $('question').value = '';
  try {
    session = await run('chat.send', {
      session_id: id, expected_version: session.version, message: text,
      engine, model: $('cloud-model').value,
    });
    polling = false;
    render();
    await listSessions().catch(() => {});
  } catch (error) {
    polling = false;
    fail(error);
    // What the server kept (the message, a notice) is shown from the drive.
    await reloadSession(id);
  } finally {
    polling = false;
    clearInterval(poll);
    setBusy(false);
    $('question').focus();
  }
}

async function confirmProposal(proposalId) {
  if (busy || !session) return;
  const id = session.id;
  setBusy(true, '● 正在执行已确认的操作并验证…');
  try {
    session = await run('chat.confirm', {
      session_id: id, expected_version: session.version, proposal_id: proposalId, confirmed: true,
    });
    render();
  } catch (error) {
    fail(error);
    // After a conflict (or a proposal done elsewhere) show what the drive holds now.
    await reloadSession(id);
  } finally {
    setBusy(false);
  }
}

// Reads the conversation again after a failed turn; the failure itself has been shown.
async function reloadSession(id) {
  try {
    session = await run('chat.read', { session_id: id });
    render();
  } catch {
    // The toast has said what went wrong.
  }
}

async function openTool(toolId) {
  if (busy) return;
  const launched = await run('tools.launch', { tool_id: toolId, confirmed: true });
  toast('{name} 已提交启动', { name: msg(launched?.name ?? toolId) });
}

function engineNote() {
  const engine = $('engine-select').value;
  const note = $('engine-note');
  if (engine === 'pico') {
    ui(note, '{model} · {source} · 设置与对话随盘保存', {
      model: modelSettings?.model || msg('选择模型'),
      source: msg(modelSettings?.source === 'custom' ? '自带 API' : 'Tamrik云'),
    });
  } else if (engine === 'local') {
    ui(note, '本盘离线模型');
  } else {
    ui(note, '本地工具 · 无需模型');
  }
}

function setEngine(engine) {
  $('engine-select').value = engine;
  engineNote();
}

async function models() {
  const select = $('cloud-model');
  const previous = select.value;
  try {
    const list = await run('cloud.models', {});
    const ids = list?.models ?? [];
    select.replaceChildren(...ids.map((id) => {
      const option = el('option', id, null, true);
      option.value = id;
      return option;
    }));
    select.value = ids.includes(previous) ? previous : (list?.selected ?? '');
  } catch {
    const option = el('option', '模型列表暂不可用');
    option.value = '';
    select.replaceChildren(option);
  }
}

// ---- palette and keyboard -------------------------------------------------------------------

let paletteReturn = null;
function buildPalette() {
  const list = $('palette-commands');
  list.replaceChildren();
  for (const [command, description] of commands) {
    const item = el('button', null, 'palette-item');
    item.type = 'button';
    item.append(el('strong', command, null, true), el('span', description));
    item.addEventListener('click', () => {
      $('palette').close();
      send(command).catch(fail);
    });
    list.append(item);
  }
}

function openPalette() {
  const palette = $('palette');
  if (palette.open) return;
  if ($('dialog').open) closeDialog();
  paletteReturn = document.activeElement;
  palette.showModal();
  palette.querySelector('.palette-item')?.focus();
}

function restoreFocus(target) {
  if (target && target.isConnected && typeof target.focus === 'function' && !target.disabled) target.focus();
}

function wire() {
  document.addEventListener('click', (event) => {
    const node = event.target.closest('button');
    if (!node || node.disabled) return;
    if (node.dataset.view) showView(node.dataset.view);
    else if (node.dataset.prompt) {
      $('question').value = t(node.dataset.prompt);
      $('question').focus();
    } else if (node.dataset.command) {
      if ($('dialog').open) closeDialog();
      send(node.dataset.command).catch(fail);
    }
  });
  $('chat-form').addEventListener('submit', (event) => {
    event.preventDefault();
    send($('question').value).catch(fail);
  });
  $('question').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing && event.keyCode !== 229) {
      event.preventDefault();
      send($('question').value).catch(fail);
    }
  });
  document.addEventListener('keydown', (event) => {
    const mod = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    if (mod && !event.shiftKey && key === 'k') {
      event.preventDefault();
      openPalette();
    } else if (mod && event.shiftKey && key === 'n') {
      event.preventDefault();
      newChat().catch(fail);
    } else if (event.key === 'Escape' && drawerOpen()) {
      closeDrawer();
    }
  });
  $('new-chat').addEventListener('click', () => newChat().catch(fail));
  $('engine-select').addEventListener('change', engineNote);
  $('expert-toggle').addEventListener('click', () => {
    expert = !expert;
    $('trace-panel').hidden = !expert;
    $('expert-toggle').setAttribute('aria-pressed', String(expert));
    ui($('expert-toggle'), expert ? '关闭专业模式' : '专业模式');
  });
  $('palette-open').addEventListener('click', openPalette);
  $('palette-close').addEventListener('click', () => $('palette').close());
  $('palette').addEventListener('close', () => restoreFocus(paletteReturn));
  $('dialog-close').addEventListener('click', closeDialog);
  $('dialog').addEventListener('close', () => {
    $('dialog-content').replaceChildren();
    restoreFocus(dialogReturn);
  });
  $('quit').addEventListener('click', () => quit().catch(fail));
  $('sidebar-toggle').addEventListener('click', () =>
    setCollapsed(!document.body.classList.contains('sidebar-collapsed'), true));
  $('history-open').addEventListener('click', () => setDrawer(!drawerOpen()));
  $('drawer-backdrop').addEventListener('click', closeDrawer);
  narrowQuery.addEventListener('change', () => {
    if (!narrowQuery.matches) setDrawer(false);
    updateInert();
  });
  $('language-select').addEventListener('change', async (event) => {
    const select = event.target;
    const choice = select.value;
    select.disabled = true;
    try {
      await I18n.save(choice, run);
      toast('语言已保存到本盘');
    } catch (error) {
      select.value = I18n.language();
      fail(error);
    } finally {
      select.disabled = busy;
    }
  });
  // Bound labels are rewritten by the switch itself; these hold text formatted for the language.
  window.addEventListener('languagechange', () => {
    render();
    walletMini();
  });
  $('wallet-open').addEventListener('click', () => walletView().catch(fail));
  $('model-settings').addEventListener('click', () => modelSettingsView().catch(fail));
  $('local-ai-open').addEventListener('click', () => offline().catch(fail));
  $('reports-open').addEventListener('click', () => reports().catch(fail));
  $('skills-open').addEventListener('click', () => skills().catch(fail));
  if (isMac) {
    for (const hint of document.querySelectorAll('[data-key-hint]')) hint.textContent = hint.dataset.keyHint.replace('Ctrl', '⌘');
  }
}

// ---- quit -----------------------------------------------------------------------------------

const delay = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// True while the server still answers on its port.
async function serverAnswers() {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 1000);
  try {
    await fetch('/api/actions', { cache: 'no-store', signal: abort.signal });
    return true;
  } catch (error) {
    return error.name === 'AbortError';
  } finally {
    clearTimeout(timer);
  }
}

async function quit() {
  let reply = null;
  try {
    reply = await fetch('/api/quit', { method: 'POST' });
  } catch {
    reply = null;
  }
  if (!reply || !reply.ok) {
    toast('退出未完成');
    return;
  }
  // The server stops the models after it has answered: the drive is safe only once it is gone.
  const stopping = dialog('正在退出Tamrik', '正在停止本次启动的模型服务，请勿拔出 U 盘…');
  stopping.dataset.state = 'stopping';
  for (let attempt = 0; attempt < 50; attempt++) {
    await delay(300);
    if (!(await serverAnswers())) {
      dialog('Tamrik已退出', '本次启动的模型服务已停止。可以关闭页面，然后安全移除 U 盘。').dataset.state = 'stopped';
      return;
    }
  }
  dialog('Tamrik仍在运行', '服务仍有响应，模型可能尚未停止。请稍后再移除 U 盘，或结束Tamrik进程后再试。').dataset.state = 'running';
}

// ---- resources and dialogs ------------------------------------------------------------------

async function resources() {
  const content = $('resources-content');
  const scan = await run('resources.scan', {});
  content.replaceChildren();
  const files = scan?.files ?? [];
  for (const [kind, label] of resourceKinds) {
    const found = files.filter((file) => file.kind === kind);
    if (!found.length) continue;
    const card = el('article', null, 'card resource-card');
    card.append(el('h3', msg('{name} · {count} 项', { name: msg(label), count: found.length })));
    for (const file of found) card.append(fileLine(file));
    content.append(card);
  }
  for (const warning of scan?.warnings ?? []) content.append(el('p', warning, 'warning'));
  if (!files.length && !(scan?.warnings ?? []).length) content.append(el('p', '没有发现资源文件；请按标准目录提前放入。', 'muted'));
}

async function offline() {
  const state = await run('models.inspect', {});
  const content = dialog('断网急救', '先恢复联网通道。下面的本地工具不需要云端 AI 或钱包额度。');
  const row = el('div', null, 'button-row');
  for (const [label, command] of [['识别网卡与驱动', '/驱动'], ['检查网络', '/网络'], ['查看工具集合', '/工具']]) {
    const item = button(label, null, async () => {
      closeDialog();
      await send(command);
    }, 'secondary');
    row.append(item);
  }
  content.append(row);
  content.append(el('p', '优先尝试有线网络或手机 USB 共享网络。驱动需要在能联网的电脑上按硬件 ID 准备好，放入本盘 drivers/ 目录；程序不会自动安装任何驱动。'));
  if (state.advice) content.append(el('p', state.advice, 'note'));
  const actions = el('div', null, 'button-row');
  if (state.bundled) {
    actions.append(button(state.ready ? '使用本盘离线 AI' : '启动并使用本盘离线 AI', 'models.start', async () => {
      if (!state.ready) await run('models.start', { confirmed: true });
      setEngine('local');
      closeDialog();
      showView('chat');
      toast('已选择本盘离线 AI');
    }));
  }
  actions.append(button('使用维护向导', null, () => {
    setEngine('guide');
    closeDialog();
    showView('chat');
  }, 'secondary'));
  if (state.ready) {
    actions.append(button('停止本盘启动的模型', 'models.stop', async () => {
      await run('models.stop', {});
      await offline();
    }, 'text-button'));
  }
  content.append(actions);
  detail(content, jsonText(state));
}

function walletMini() {
  if (!wallet) return;
  const note = $('wallet-mini-note');
  if (wallet.ready && typeof wallet.available_tokens === 'number') {
    ui(note, '余额 {count} token', { count: wallet.available_tokens.toLocaleString(I18n.language()) });
  } else if (wallet.ready) {
    ui(note, '钱包已保存 · 余额待查询');
  } else {
    ui(note, '联网获取 · 或填入已有钱包');
  }
}

async function afterWalletChange(view) {
  wallet = view;
  walletMini();
  await walletView();
  await models();
}

async function walletView() {
  if (!wallet) {
    try {
      wallet = await run('wallet.ensure', {});
    } catch (error) {
      wallet = { ready: false, note: errorSource(error), pending: false };
    }
    walletMini();
  }
  const content = dialog('设备钱包', '免注册，凭证就是钱包。请备份凭证，随盘丢失也会失去访问入口。');
  const facts = el('div', null, 'wallet-facts');
  facts.append(el('p', wallet.masked_key || msg('尚未获取钱包'), 'wallet-key', Boolean(wallet.masked_key)));
  facts.append(el('p', typeof wallet.available_tokens === 'number'
    ? `${wallet.available_tokens.toLocaleString(I18n.language())} token` : msg('余额未获得'), 'wallet-balance stat'));
  if (wallet.note) facts.append(el('p', wallet.note, 'note'));
  content.append(facts);

  const row = el('div', null, 'button-row');
  row.append(button('充值 ↗', 'wallet.recharge', async () => {
    await run('wallet.recharge', {});
    toast('已在系统浏览器打开充值页，请自行选择与付款');
  }));
  row.append(button('刷新余额', wallet.ready ? 'wallet.refresh' : 'wallet.ensure', async () => {
    await afterWalletChange(await run(wallet.ready ? 'wallet.refresh' : 'wallet.ensure', {}));
  }, 'secondary'));
  if (wallet.ready) {
    row.append(button('备份凭证', 'wallet.copy', async () => {
      const copied = await run('wallet.copy', { confirmed: true });
      try {
        await navigator.clipboard.writeText(copied.api_key);
        toast('凭证已复制，请保存到你自己的安全位置');
      } catch {
        const label = el('label', '待备份的钱包凭证', 'field');
        const field = el('input');
        field.type = 'text';
        field.readOnly = true;
        field.value = copied.api_key;
        label.append(field);
        content.append(label);
        field.select();
        toast('请手动复制；关闭窗口后不再展示');
      }
    }, 'secondary'));
  }
  content.append(row);

  const adopt = el('details', null, 'wallet-section');
  adopt.append(el('summary', '填入已有钱包'));
  const keyLabel = el('label', '已有钱包凭证', 'field');
  const keyField = el('input');
  keyField.type = 'password';
  keyField.autocomplete = 'off';
  attr(keyField, 'placeholder', '粘贴已有钱包凭证（以 sk- 开头）');
  keyLabel.append(keyField);
  adopt.append(keyLabel, button('验证并使用', 'wallet.adopt', async () => {
    const view = await run('wallet.adopt', { api_key: keyField.value });
    keyField.value = '';
    await afterWalletChange(view);
  }));
  content.append(adopt);

  if (wallet.ready) {
    const manage = el('details', null, 'wallet-section');
    manage.append(el('summary', '钱包管理'));
    manage.append(button('换一把凭证', null, () => {
      const confirmBox = dialog('确认换一把凭证', '余额保留在同一钱包，完成后旧凭证会失效。请重新备份新凭证。');
      confirmBox.append(button('确认换一把', 'wallet.rotate', async () => {
        wallet = await run('wallet.rotate', { confirmed: true });
        walletMini();
        await walletView();
      }));
    }, 'text-button'));
    manage.append(button('从本盘移除钱包', null, () => {
      const confirmBox = dialog('移除本盘钱包', '旧钱包和余额保留在服务端。创建的新钱包不会带入旧余额。');
      const check = el('label', null, 'check');
      const box = el('input');
      box.type = 'checkbox';
      check.append(box, el('span', '我已备份旧钱包凭证'));
      confirmBox.append(check, button('确认移除', 'wallet.reset', async () => {
        if (!box.checked) throw new PageError('请先备份并勾选确认');
        wallet = await run('wallet.reset', { confirmed: true, backed_up: true });
        walletMini();
        await walletView();
      }));
    }, 'text-button'));
    content.append(manage);
  }
}

async function reports() {
  const rows = await run('reports.list', {});
  const content = dialog('本盘维护记录', msg('共 {count} 份报告。', { count: rows.length }));
  for (const report of rows) {
    const card = el('article', null, 'card report-card');
    const when = new Date(report.created_at);
    card.append(el('h3', Number.isNaN(when.getTime()) ? report.created_at : when.toLocaleString(I18n.language()), null, true));
    detail(card, jsonText(report));
    content.append(card);
  }
}

async function skills() {
  const list = await replyData(await fetch('/api/skills', { cache: 'no-store' }));
  const content = dialog('维护技能', '技能规定维护步骤，执行能力由真实工具提供。');
  for (const skill of list ?? []) {
    const section = el('details', null, 'skill');
    section.append(el('summary', skill.id, null, true), el('pre', skill.content));
    content.append(section);
  }
}

// ---- start-up -------------------------------------------------------------------------------

async function start() {
  // A launch address opened in a browser that already has the session: its secret stays unused
  // and out of the address bar.
  if (location.hash) history.replaceState(null, '', location.pathname);
  wire();
  buildPalette();
  try {
    await I18n.init(run);
  } catch (error) {
    fail(error);
  }
  try {
    await loadSettings();
  } catch (error) {
    fail(error);
  }
  setCollapsed(localStorage.getItem('tamrik.sidebar.collapsed') === '1', false);
  updateInert();
  engineNote();
  try {
    system = await run('system.inspect', {});
    ui($('computer-tag'), '{os} {arch} · {memory}', {
      os: platformLabel(system.os), arch: platformLabel(system.arch), memory: gib(system.memory_bytes),
    });
    const drive = $('drive-status');
    drive.textContent = system.portable_root ?? '';
    drive.title = system.portable_root ?? '';
    const rows = await run('chat.list', {});
    if (rows?.length) {
      session = await run('chat.read', { session_id: rows[0].id });
      render();
      drawSessions(rows);
    } else {
      // The list has changed: it now holds the conversation started here.
      session = await run('chat.start', {});
      render();
      await listSessions();
    }
  } catch (error) {
    fail(error);
  }
}

start();
