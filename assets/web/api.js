// Calls to the local server; a request that cannot reach it turns on the lasting "stopped" banner.
import { $, PageError } from './dom.js';
import { I18n, serverMsg, ui } from './i18n.js';
import { withToken } from './session.js';
import { setActions, state } from './state.js';

// The lasting note that nothing on the page can run any more.
export function serverStopped() {
  const banner = $('server-banner');
  if (!banner.hidden) return;
  ui(banner, 'Tamrik 已停止运行：页面上的操作都不会再执行。重新启动 Tamrik 后打开它给出的地址。');
  banner.hidden = false;
}

// fetch with the session, with an unreachable server reported once on the page.
export async function request(address, options) {
  try {
    return await fetch(address, withToken(options));
  } catch (error) {
    if (error?.name === 'TypeError') serverStopped();
    throw error;
  }
}

// The data of a server reply, or its failure as an error.
export async function replyData(reply) {
  if (!reply.ok) throw new PageError('请求未完成 ({status})', { status: reply.status });
  const envelope = await reply.json();
  if (!envelope.ok) throw new PageError(envelope.error ? serverMsg(envelope.error, envelope.error_id, envelope.error_args) : '操作未完成');
  return envelope.data;
}

export async function run(action, input = {}, { signal } = {}) {
  return replyData(await request('/api/run', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ action, input: { ...input, locale: I18n.language() } }),
    signal,
  }));
}

// The registry's own names and availability, so the page never keeps a second copy.
export async function loadActions() {
  const list = await replyData(await request('/api/actions', { cache: 'no-store' }));
  setActions(list);
}

export function actionName(id) {
  return state.actions.get(id)?.name ?? id ?? '';
}
