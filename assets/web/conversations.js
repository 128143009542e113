// The conversation list in the sidebar: searching it, and renaming, exporting and deleting one.
import { actionName, run } from './api.js';
import { closeDialog, dialog } from './dialog.js';
import { $, button, el, fail, jsonText, toast } from './dom.js';
import { forgetDraft } from './drafts.js';
import { I18n, attr, msg, serverMsg, t } from './i18n.js';
import { setSession, state, subscribe } from './state.js';

// How the chat view opens, starts and draws a conversation; handed in by it.
let chat = null;
let shownRows = [];
let searchTimer = 0;

// A title the program gave is shown in the page's language; one from the user as it was typed.
export function titleSource(row) {
  return row?.title_id ? serverMsg(row.title, row.title_id) : row?.title ?? '';
}

// What a card says of itself, on the page and in an export.
export function cardState(message) {
  return message.completed ? '已完成' : message.refused ? '已拒绝 · 未执行' : '等待你确认';
}

function localTime(stamp) {
  const date = new Date(stamp ?? '');
  return Number.isNaN(date.getTime()) ? String(stamp ?? '') : date.toLocaleString(I18n.language());
}

function searchText() {
  return $('session-search').value.trim();
}

// The list, or what the search box finds while it holds text.
export async function listSessions() {
  const query = searchText();
  drawSessions(query ? await run('chat.search', { query }) : await run('chat.list', {}));
}

export function drawSessions(rows) {
  shownRows = rows ?? [];
  const list = $('session-list');
  // The focus stays on the same control of the same conversation.
  const focused = list.contains(document.activeElement) ? document.activeElement.id : '';
  list.replaceChildren();
  if (!shownRows.length && searchText()) list.append(el('p', '没有找到匹配的对话', 'session-empty'));
  shownRows.forEach((row, index) => list.append(sessionRow(row, index)));
  if (focused) $(focused)?.focus();
}

function sessionRow(row, index) {
  const item = el('div', null, 'session-row');
  const title = titleSource(row);
  const open = el('button', title, 'session-item', !row.title_id);
  open.type = 'button';
  attr(open, 'title', '更新于 {time}', { time: localTime(row.updated_at) });
  if (state.session && row.id === state.session.id) {
    open.classList.add('active');
    open.setAttribute('aria-current', 'true');
  }
  open.addEventListener('click', () => chat.open(row.id).catch(fail));
  if (row.snippet) open.append(el('span', row.snippet, 'session-snippet', true));
  const more = el('button', null, 'icon-button session-more');
  more.type = 'button';
  more.id = `session-more-${row.id}`;
  const glyph = el('span', '⋯', null, true);
  glyph.setAttribute('aria-hidden', 'true');
  more.append(glyph);
  attr(more, 'aria-label', '对话操作：{title}', { title });
  more.setAttribute('aria-expanded', 'false');
  const menu = el('div', null, 'session-menu');
  menu.id = `session-menu-${index}`;
  menu.hidden = true;
  more.setAttribute('aria-controls', menu.id);
  const showMenu = (shown) => {
    menu.hidden = !shown;
    more.setAttribute('aria-expanded', String(shown));
  };
  more.addEventListener('click', () => {
    showMenu(menu.hidden);
    if (!menu.hidden) menu.querySelector('button')?.focus();
  });
  // A choice closes the menu; the focus goes back to its button, where a dialog returns it.
  const choice = (text, actionId, handler, style) => button(text, actionId, () => {
    showMenu(false);
    more.focus();
    return handler();
  }, style);
  menu.append(
    choice('重命名', 'chat.rename', () => renameView(row), 'text-button'),
    choice('导出 Markdown', 'chat.read', () => exportSession(row), 'text-button'),
    choice('删除', 'chat.delete', () => deleteView(row), 'text-button danger-text'),
  );
  item.append(open, more, menu);
  return item;
}

function renameView(row) {
  const content = dialog('重命名对话');
  const form = el('form', null, 'settings-form');
  const label = el('label', null, 'field');
  const field = el('input');
  field.type = 'text';
  field.maxLength = 200;
  field.value = row.title_id ? t(titleSource(row)) : row.title;
  label.append(el('span', '对话名称'), field);
  const save = el('button', '保存', 'primary');
  save.type = 'submit';
  const cancel = button('取消', null, closeDialog, 'secondary');
  const buttons = el('div', null, 'button-row');
  buttons.append(save, cancel);
  form.append(label, buttons);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    save.disabled = true;
    try {
      // The version the list last saw: the server refuses a rename over a newer one.
      const renamed = await run('chat.rename', { session_id: row.id, expected_version: listedVersion(row), title: field.value })
        .catch(listAgainIfOutOfDate);
      closeDialog();
      if (state.session?.id === renamed.id) {
        setSession(renamed);
        chat.render();
      }
      await listSessions();
      toast('已重命名');
    } catch (error) {
      fail(error);
    } finally {
      save.disabled = false;
    }
  });
  content.append(form);
  field.focus();
  field.select();
}

// The version of the row as the list knows it now: the list may have been drawn again, or the
// conversation moved on, since the row's menu was opened.
function listedVersion(row) {
  return (shownRows.find((shown) => shown.id === row.id) ?? row).version;
}

// A rename or delete refused because the conversation moved on elsewhere (another tab, say) leaves its
// dialog open with the reason; the list is read again, so that trying once more uses what the drive holds.
async function listAgainIfOutOfDate(error) {
  if (error?.i18n?.id === 'error.chat.version') await listSessions().catch(() => {});
  throw error;
}

function deleteView(row) {
  const content = dialog('删除这段对话？', msg('「{title}」将从列表中移除；原文件保留在本盘 data/backups 中。', { title: titleSource(row) }));
  const buttons = el('div', null, 'button-row');
  const remove = button('删除', 'chat.delete', async () => {
    await run('chat.delete', { session_id: row.id, expected_version: listedVersion(row) }).catch(listAgainIfOutOfDate);
    forgetDraft(row.id);
    closeDialog();
    toast('已删除对话');
    const wasOpen = state.session?.id === row.id;
    if (wasOpen) setSession(null);
    // The row goes at once, before another conversation opens.
    await listSessions();
    if (wasOpen) {
      // The open conversation is gone: the newest one left opens, or a new one starts.
      const rows = await run('chat.list', {});
      await (rows?.length ? chat.open(rows[0].id) : chat.start());
    }
  }, 'danger');
  buttons.append(remove, button('取消', null, closeDialog, 'secondary'));
  content.append(buttons);
  buttons.querySelector('.secondary').focus();
}

// The conversation as Markdown, in the page's language, for the browser to save.
function markdownOf(session) {
  const lines = [`# ${t(titleSource(session))}`, '', `_Tamrik · ${localTime(session.updated_at)}_`, ''];
  const labels = { user: '你', assistant: 'Tamrik', notice: '提示' };
  for (const message of session.messages ?? []) {
    const written = message.role === 'user' ? message.text : t(serverMsg(message.text, message.text_id, message.text_args));
    if (labels[message.role]) {
      lines.push(`**${t(labels[message.role])}**`, '', written ?? '', '');
    } else if (message.role === 'action') {
      lines.push(`### ✓ ${t(actionName(message.action))}`, '');
      for (const finding of message.findings ?? []) lines.push(`- ${t(serverMsg(finding.text, finding.text_id, finding.text_args))}`);
      lines.push('', '```json', jsonText(message.data), '```', '');
    } else if (message.role === 'proposal') {
      lines.push(`> ${t(cardState(message))}: ${written}`, '');
    }
  }
  return `${lines.join('\n').trimEnd()}\n`;
}

// A file name the common systems accept, from the title.
function fileName(session) {
  const base = t(titleSource(session)).replace(/[\\/:*?"<>|\u0000-\u001f\u007f]+/g, '-').replace(/^[\s.-]+|[\s.-]+$/g, '');
  return `${[...base].slice(0, 60).join('') || 'tamrik-chat'}.md`;
}

async function exportSession(row) {
  const session = state.session?.id === row.id && state.session.version === row.version ? state.session : await run('chat.read', { session_id: row.id });
  const link = el('a');
  link.href = URL.createObjectURL(new Blob([markdownOf(session)], { type: 'text/markdown;charset=utf-8' }));
  link.download = fileName(session);
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  toast('已导出 {file}', { file: link.download });
}

export function wireConversations(handlers) {
  chat = handlers;
  $('session-search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => listSessions().catch(fail), 250);
  });
  $('session-search').addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && searchText()) {
      event.stopPropagation();
      $('session-search').value = '';
      listSessions().catch(fail);
    }
  });
  // Times are written for the language.
  window.addEventListener('languagechange', () => drawSessions(shownRows));
  subscribe('session', keepRowInStep);
}

// Every turn saves the open conversation (a send, a stop, a card confirmed or declined): its row
// learns the new version at once, so that a rename or delete from the list is not refused as out of
// date, and the title the first message gave it.
function keepRowInStep(session) {
  const row = shownRows.find((shown) => shown.id === session?.id);
  if (!row || !(session.version > row.version)) return;
  const retitled = row.title !== session.title || (row.title_id ?? '') !== (session.title_id ?? '');
  Object.assign(row, { version: session.version, updated_at: session.updated_at, title: session.title, title_id: session.title_id });
  if (retitled) drawSessions(shownRows);
}
