// The tool collection: portable, system and optional tools in one filterable list, and launching.
import { run } from './api.js';
import { $, button, bytes, el, link, toast } from './dom.js';
import { attr, msg, t, ui } from './i18n.js';
import { state } from './state.js';

const systemToolCategories = {
  'task-manager': '启动与进程', 'resource-monitor': '启动与进程', 'event-viewer': '启动与进程',
  'activity-monitor': '启动与进程', 'login-items': '启动与进程', console: '启动与进程',
  'disk-cleanup': '磁盘与硬件', 'device-manager': '磁盘与硬件', 'system-info': '磁盘与硬件',
  'storage-settings': '磁盘与硬件', 'disk-utility': '磁盘与硬件', 'system-information': '磁盘与硬件',
  'wireless-diagnostics': '网络与连接',
};

let toolCatalog = null;
let toolFilters = { search: '', category: 'all', state: 'all' };

function foreignTool(tool) {
  const os = state.system?.os;
  return Boolean(os) && os !== 'windows' && /windows/i.test(String(tool.platform ?? ''));
}

function toolRows(catalog) {
  const rows = [];
  for (const tool of catalog.portable_tools ?? []) {
    rows.push({
      ...tool, kind: 'portable',
      status: tool.ready ? '已内置' : foreignTool(tool) ? 'Windows 专用' : '未准备',
    });
  }
  for (const tool of catalog.builtin_tools ?? []) {
    rows.push({
      ...tool, kind: 'system',
      status: tool.ready ? '系统自带' : '此系统不可用',
      category: systemToolCategories[tool.id] ?? '系统工具',
      portable_note: msg('由{source}提供，不占 U 盘工具包空间。', { source: msg(tool.source || '当前电脑的系统') }),
    });
  }
  for (const tool of catalog.library_tools ?? []) {
    rows.push({ ...tool, kind: 'download', status: foreignTool(tool) ? 'Windows 专用' : '待下载' });
  }
  for (const resource of catalog.resources ?? []) {
    rows.push({
      ...resource, kind: 'download', status: '需另行准备', ready: false,
      category: resource.id === 'network-driver' ? '网络与连接' : '启动与救援',
      reason: resource.status, portable_note: resource.description,
    });
  }
  return rows;
}

export async function toolCollection() {
  toolCatalog = await run('tools.catalog', {});
  renderToolLibrary();
}

function toolMatches(row, filters) {
  if (filters.category !== 'all' && row.category !== filters.category) return false;
  if (filters.state === 'ready' && !row.ready) return false;
  if (filters.state === 'portable' && !(row.kind === 'portable' && row.ready)) return false;
  if (filters.state === 'download' && row.ready) return false;
  const needle = filters.search.trim().toLowerCase();
  if (!needle) return true;
  const note = typeof row.portable_note === 'object' ? t(row.portable_note) : row.portable_note;
  const parts = [row.name, row.description, row.category, note].filter(Boolean);
  const hay = parts.join(' ').toLowerCase();
  // Both the Chinese source and the shown translation can be searched.
  const shown = parts.map((x) => t(x)).join(' ').toLowerCase();
  return hay.includes(needle) || shown.includes(needle);
}

function toolRow(row) {
  const item = el('article', null, `tool-row${row.ready ? ' ready' : ''}`);
  item.dataset.toolId = row.id ?? '';
  const main = el('div', null, 'tool-main');
  const title = el('h3');
  title.append(el('span', row.name, 'tool-name'), el('span', row.category, 'tool-category'));
  main.append(title, el('p', row.description || '查看官方说明', 'tool-description'));
  const more = el('details', null, 'tool-more');
  more.append(el('summary', '便携方式与来源'));
  if (row.portable_note) more.append(el('p', row.portable_note));
  if (row.reason) more.append(el('p', row.reason, 'muted'));
  const facts = [row.version, row.platform, typeof row.bytes === 'number' ? t(bytes(row.bytes)) : '', row.license]
    .filter((part) => part !== undefined && part !== null && part !== '');
  if (facts.length) more.append(el('p', facts.join(' · '), 'facts', true));
  if (row.official_url) more.append(link('官方说明 ↗', row.official_url));
  main.append(more);
  const side = el('div', null, 'tool-side');
  side.append(el('span', row.status, row.ready ? 'tool-status ready' : 'tool-status'));
  if (row.ready) {
    side.append(button('打开 ↗', 'tools.launch', () => openTool(row.id), 'secondary'));
  } else if (row.official_url) {
    side.append(link('前往下载 ↗', row.official_url));
  }
  item.append(main, side);
  return item;
}

function renderToolLibrary() {
  const host = $('tool-collection');
  const rows = toolRows(toolCatalog ?? {});
  host.replaceChildren();
  host.append(el('p', msg('{portable} 款已内置 · {system} 项系统工具 · {optional} 项选装资源', {
    portable: rows.filter((r) => r.kind === 'portable' && r.ready).length,
    system: rows.filter((r) => r.kind === 'system' && r.ready).length,
    optional: rows.filter((r) => r.kind === 'download').length,
  }), 'stat tool-summary'));

  const filters = el('div', null, 'tool-filters');
  const search = el('input');
  search.id = 'tool-search';
  search.type = 'search';
  search.value = toolFilters.search;
  attr(search, 'placeholder', '搜索名称或用途，如：磁盘、压缩、启动项');
  attr(search, 'aria-label', '搜索工具');
  const category = el('select');
  category.id = 'tool-category';
  attr(category, 'aria-label', '分类');
  const all = el('option', '全部分类');
  all.value = 'all';
  category.append(all);
  for (const name of [...new Set(rows.map((r) => r.category).filter(Boolean))]) {
    const option = el('option', name);
    option.value = name;
    category.append(option);
  }
  category.value = [...category.options].some((o) => o.value === toolFilters.category) ? toolFilters.category : 'all';
  const readiness = el('select');
  readiness.id = 'tool-state';
  attr(readiness, 'aria-label', '状态');
  for (const [value, label] of [['all', '全部工具'], ['ready', '可直接打开'], ['portable', '本盘已内置'], ['download', '待下载 / 选装']]) {
    const option = el('option', label);
    option.value = value;
    readiness.append(option);
  }
  readiness.value = toolFilters.state;
  filters.append(search, category, readiness);
  host.append(filters);

  const count = el('p', null, 'muted tool-count');
  count.setAttribute('role', 'status');
  const list = el('div', null, 'tool-list');
  host.append(count, list);

  const draw = () => {
    toolFilters = { search: search.value, category: category.value, state: readiness.value };
    const shown = rows.filter((row) => toolMatches(row, toolFilters));
    ui(count, '显示 {shown} / {total} 项', { shown: shown.length, total: rows.length });
    list.replaceChildren(...shown.map(toolRow));
    if (!shown.length) list.append(el('p', '没有匹配的工具，试试其他名称或分类。', 'muted'));
  };
  search.addEventListener('input', draw);
  category.addEventListener('change', draw);
  readiness.addEventListener('change', draw);
  draw();
}

export async function openTool(toolId) {
  if (state.busy) return;
  const launched = await run('tools.launch', { tool_id: toolId, confirmed: true });
  toast('{name} 已提交启动', { name: msg(launched?.name ?? toolId) });
}
