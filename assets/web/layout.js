// The sidebar (a rail when collapsed, a drawer on narrow screens) and which view is shown.
import { $, fail } from './dom.js';
import { attr } from './i18n.js';
import { resources } from './resources.js';
import { toolCollection } from './tools.js';

export const narrowQuery = window.matchMedia('(max-width: 780px)');

export function drawerOpen() {
  return document.body.classList.contains('drawer-open');
}

export function updateInert() {
  $('sidebar').inert = narrowQuery.matches && !drawerOpen();
}

// The conversation list is in the sidebar, shown unless the rail is collapsed or the drawer closed.
function historyShown() {
  return narrowQuery.matches ? drawerOpen() : !document.body.classList.contains('sidebar-collapsed');
}

export function setDrawer(open) {
  document.body.classList.toggle('drawer-open', open);
  $('history-open').setAttribute('aria-expanded', String(historyShown()));
  updateInert();
  if (open) $('new-chat').focus();
}

export function closeDrawer() {
  if (drawerOpen()) {
    setDrawer(false);
    $('history-open').focus();
  }
}

export function setCollapsed(collapsed, store) {
  document.body.classList.toggle('sidebar-collapsed', collapsed);
  const toggle = $('sidebar-toggle');
  toggle.setAttribute('aria-expanded', String(!collapsed));
  attr(toggle, 'aria-label', collapsed ? '展开侧栏' : '收起侧栏');
  attr(toggle, 'title', collapsed ? '展开侧栏' : '收起侧栏');
  $('history-open').setAttribute('aria-expanded', String(historyShown()));
  if (store) localStorage.setItem('tamrik.sidebar.collapsed', collapsed ? '1' : '0');
}

// History shows the list and never hides it: above the narrow width it expands a collapsed rail
// and takes the focus to the list; below it, it slides the drawer in or out.
export function toggleHistory() {
  if (narrowQuery.matches) {
    setDrawer(!drawerOpen());
    return;
  }
  if (document.body.classList.contains('sidebar-collapsed')) setCollapsed(false, true);
  const list = $('session-list');
  (list.querySelector('.session-item.active') ?? list.querySelector('.session-item') ?? $('session-search')).focus();
}

export function showView(name) {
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

export function wireLayout() {
  $('sidebar-toggle').addEventListener('click', () =>
    setCollapsed(!document.body.classList.contains('sidebar-collapsed'), true));
  $('history-open').addEventListener('click', toggleHistory);
  $('drawer-backdrop').addEventListener('click', closeDrawer);
  narrowQuery.addEventListener('change', () => {
    if (!narrowQuery.matches) setDrawer(false);
    updateInert();
  });
  // The top bar wraps on narrow screens: toasts and scrolled-to blocks keep clear of its real height.
  const topbar = document.querySelector('.topbar');
  new ResizeObserver(() => {
    document.documentElement.style.setProperty('--topbar-height', `${Math.ceil(topbar.getBoundingClientRect().height)}px`);
  }).observe(topbar);
}
