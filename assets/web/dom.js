// Element helpers shared by every view: elements, buttons, tables, meters, toasts and sizes.
import { msg, t, ui } from './i18n.js';

export const $ = (id) => document.getElementById(id);
export const isMac = /mac|iphone|ipad/i.test(navigator.userAgentData?.platform || navigator.platform || '');

const platformLabels = { windows: 'Windows', darwin: 'macOS', linux: 'Linux', amd64: 'x64', arm64: 'ARM64' };

export function platformLabel(value) {
  return platformLabels[value] ?? String(value ?? '');
}

export function gib(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return msg('未获得');
  return (value / 1073741824).toFixed(1) + ' GB';
}

export function bytes(value) {
  if (typeof value === 'number' && value >= 1073741824) return gib(value);
  if (typeof value !== 'number' || !Number.isFinite(value)) return msg('未获得');
  return (value / 1048576).toFixed(1) + ' MB';
}

// An error that keeps its Chinese source, so that it is shown in the current language.
export class PageError extends Error {
  constructor(source, values) {
    super(t(source, values));
    this.i18n = source && typeof source === 'object' ? source : msg(source, values);
  }
}

// The browser's own words for a request that never reached a server.
const unreachable = /failed to fetch|networkerror|load failed|network request failed/i;

export function errorSource(error) {
  if (error && error.i18n) return error.i18n;
  const text = String(error?.message ?? error ?? '');
  if (error?.name === 'TypeError' && unreachable.test(text)) return msg('Tamrik 没有在运行，请重新启动 Tamrik 后再试');
  return text || '操作未完成';
}

let toastTimer = 0;
// A passing note; an error keeps its own colour and is announced at once. An open modal dialog
// makes the rest of the page inert and covers it, so the note is shown inside that dialog.
export function toast(text, values, { error = false } = {}) {
  const box = $('toast');
  const host = document.querySelector('dialog:modal') ?? document.body;
  if (box.parentElement !== host) host.append(box);
  box.classList.toggle('error', error);
  box.setAttribute('role', error ? 'alert' : 'status');
  box.setAttribute('aria-live', error ? 'assertive' : 'polite');
  ui(box, text, values);
  box.hidden = false;
  // A newer toast owns the box: the previous one's timer must not hide it early.
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.hidden = true; }, error ? 8000 : 4200);
}

// A note shown in a dialog goes back to the page when the dialog closes (close does not bubble).
document.addEventListener('close', (event) => {
  const box = $('toast');
  if (box && event.target.contains(box)) document.body.append(box);
}, true);

export function fail(error) {
  console.warn(error);
  toast(errorSource(error), undefined, { error: true });
}

export function el(tag, text, style, raw) {
  const node = document.createElement(tag);
  if (style) node.className = style;
  if (text !== undefined && text !== null && text !== '') {
    if (raw || tag === 'pre' || tag === 'code') node.textContent = typeof text === 'object' ? t(text) : String(text);
    else ui(node, text);
  }
  return node;
}

export function button(text, actionId, handler, style = 'primary') {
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

export const jsonText = (data) => JSON.stringify(data ?? null, null, 2);

export function detail(parent, json) {
  const section = el('details', null, 'raw-json');
  section.append(el('summary', '查看真实结果 JSON'), el('pre', json));
  parent.append(section);
  return section;
}

export function table(parent, headings, rows) {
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
export function meter(parent, label, used, total) {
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

export function line(parent, text, style) {
  const node = el('p', text, style);
  parent.append(node);
  return node;
}

export function link(label, href) {
  const node = el('a', label);
  node.href = href;
  node.target = '_blank';
  node.rel = 'noopener noreferrer';
  return node;
}

export function restoreFocus(target) {
  if (target && target.isConnected && typeof target.focus === 'function' && !target.disabled) target.focus();
}
