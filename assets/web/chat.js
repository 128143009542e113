// The chat view: the conversation list, rendering a conversation, sending, stopping and confirming.
import { actionName, run } from './api.js';
import { $, button, detail, el, fail, jsonText } from './dom.js';
import { I18n, msg, serverMsg, t, ui } from './i18n.js';
import { closeDrawer, narrowQuery, showView } from './layout.js';
import { drawSessions, listSessions, titleSource, wireConversations } from './conversations.js';
import { keepDraft, showDraftOf, wireDrafts } from './drafts.js';
import { choiceButtons, findingsList } from './findings.js';
import { markdown } from './markdown.js';
import { result } from './results.js';
import { state } from './state.js';
import { walletView } from './wallet.js';

// What each shown block was drawn from, so that a new snapshot touches only what changed.
let drawn = { sessionId: null, keys: [], language: null };
let turn = null; // the running chat.send: its AbortController and timer

export { drawSessions, listSessions };

export async function openSession(id) {
  if (state.busy) return;
  state.session = await run('chat.read', { session_id: id });
  showView('chat');
  if (narrowQuery.matches) closeDrawer();
  adoptEngine(state.session);
  render();
  await listSessions();
}

// A conversation nobody has written in yet is reused rather than another one saved.
export async function newChat() {
  if (state.busy) return;
  const empty = state.session && !(state.session.messages ?? []).length;
  if (!empty) {
    state.session = await run('chat.start', {});
    adoptEngine(state.session);
  }
  showView('chat');
  render();
  await listSessions();
  $('question').focus();
}

// A conversation answers with the engine stored with it; a new one's is chosen by the server.
export function adoptEngine(session) {
  const engine = session?.engine;
  if (engine === 'cloud') offerCloud(true);
  if (engine && [...$('engine-select').options].some((o) => o.value === engine)) setEngine(engine);
}

export function setBusy(on, text = '● 正在处理当前任务…') {
  state.busy = on;
  for (const id of ['send', 'new-chat', 'question', 'engine-select', 'cloud-model', 'language-select']) $(id).disabled = on;
  for (const node of document.querySelectorAll('.proposal-button')) node.disabled = on;
  $('busy-row').hidden = !on;
  $('busy-status').hidden = !on;
  if (on) ui($('busy-status'), text);
}

// Elapsed seconds beside the status, and the Stop button while a message is being answered.
function startClock(stoppable) {
  const began = Date.now();
  const elapsed = $('busy-elapsed');
  const tick = () => ui(elapsed, '{seconds} 秒', { seconds: Math.floor((Date.now() - began) / 1000) });
  tick();
  $('stop').hidden = !stoppable;
  return setInterval(tick, 1000);
}

// A heading for something done: the mark stays, the text after it is translated.
function doneHeading(text) {
  const heading = el('h2');
  heading.append('✓ ', el('span', text));
  return heading;
}

function textBlock(message) {
  const role = message.role;
  const block = el('div', null, `message ${role}`);
  const label = { user: '你', assistant: 'Tamrik', notice: '提示' }[role];
  // The user's own words are shown as typed; what the program wrote is shown in the page's language.
  const written = serverMsg(message.text, message.text_id, message.text_args);
  const body = role === 'assistant' ? markdown(t(written))
    : role === 'user' ? el('div', message.text, 'message-text', true) : el('div', written, 'message-text');
  block.append(el('span', label, 'message-label', role === 'assistant'), body);
  if (message.partial) block.classList.add('in-progress');
  return block;
}

function messageBlock(message, view) {
  const role = message.role;
  if (role === 'user' || role === 'assistant' || role === 'notice') {
    const block = textBlock(message);
    if (role === 'notice' && message.choices?.length) block.append(engineButtons(message.choices));
    if (role === 'assistant' && message.choices?.length) block.append(choiceButtons(message.choices, send));
    return block;
  }
  if (role === 'action') {
    const card = el('article', null, 'card action-card');
    card.dataset.actionId = message.action ?? '';
    card.append(doneHeading(actionName(message.action)));
    result(card, message.action, message.data ?? {});
    if (message.findings?.length) card.append(findingsList(message.findings, send));
    detail(card, jsonText(message.data));
    return card;
  }
  if (role === 'proposal') {
    const card = el('article', null, 'card proposal-card');
    card.dataset.actionId = message.action ?? '';
    card.dataset.proposalId = message.proposal_id ?? '';
    card.tabIndex = -1;
    card.append(message.completed ? doneHeading('已完成') : el('h2', '等待你确认'),
      el('p', serverMsg(message.text, message.text_id, message.text_args)));
    if (!message.completed && isPending(message, view)) {
      const confirmButton = button('确认执行', 'chat.confirm', () => confirmProposal(message.proposal_id));
      confirmButton.classList.add('proposal-button');
      confirmButton.disabled = state.busy;
      card.append(confirmButton);
    }
    return card;
  }
  return el('div', message.text, 'message', true);
}

function isPending(message, view) {
  return (view.pending ?? []).some((p) => p.id === message.proposal_id);
}

// The user's own bubble is drawn before the server names it, so it is known by its text.
function messageKey(message, view) {
  const id = message.role === 'user' ? '' : message.id;
  const text = message.partial ? '' : message.text;
  return JSON.stringify([id, message.role, text, Boolean(message.completed), isPending(message, view)]);
}

function drawTrace(messages) {
  const actions = messages.filter((m) => m.role === 'action');
  const traceContent = $('trace-content');
  traceContent.replaceChildren();
  for (const message of actions) {
    const entry = el('details', null, 'trace-entry');
    entry.append(el('summary', message.action, null, true), el('pre', jsonText(message.data)));
    traceContent.append(entry);
  }
  ui($('trace-count'), '{count} 项动作', { count: actions.length });
}

// Keeps the newest block just above the composer (its margin is the composer's height).
export function keepInView(node = $('messages').lastElementChild) {
  composerMargin();
  node?.scrollIntoView({ block: 'end' });
}

function composerMargin() {
  const height = Math.ceil(document.querySelector('.composer').getBoundingClientRect().height);
  document.documentElement.style.setProperty('--composer-height', `${height}px`);
}

// Draws a conversation; blocks that are already shown as they are stay in place, so the live
// region announces only what is new. An answer being written is one block whose text grows.
export function render(view = state.session, { waiting = false } = {}) {
  const messages = view?.messages ?? [];
  const title = $('task-title');
  // A title the program gave is its own text, shown in the page's language; the user's is shown as given.
  if (view?.title_id || !view?.title) ui(title, view?.title ? titleSource(view) : '新对话');
  else I18n.bind(title, '{title}', { title: view.title });
  showDraftOf(view?.id);
  $('welcome').hidden = messages.length > 0 || waiting;
  const box = $('messages');
  // The placeholder stays put between snapshots and goes once something newer than the user's message shows.
  const placeholder = box.querySelector('.answer-placeholder');
  const fresh = drawn.sessionId !== view?.id || drawn.language !== I18n.language();
  const keys = messages.map((m) => messageKey(m, view));
  let same = 0;
  if (!fresh) while (same < keys.length && same < drawn.keys.length && keys[same] === drawn.keys[same]) same++;
  const blocks = [...box.children].filter((block) => block !== placeholder);
  for (const block of blocks.slice(fresh ? 0 : same)) block.remove();
  for (const message of messages.slice(same)) box.insertBefore(messageBlock(message, view), placeholder);
  // The growing answer: only its text changes between snapshots.
  messages.forEach((message, index) => {
    if (index < same && message.partial) box.children[index].querySelector('.message-text').replaceWith(markdown(message.text ?? ''));
  });
  drawn = { sessionId: view?.id ?? null, keys, language: I18n.language() };
  if (!waiting || messages.at(-1)?.role !== 'user') {
    placeholder?.remove();
  } else if (!placeholder) {
    const added = el('div', null, 'message assistant answer-placeholder');
    added.setAttribute('aria-hidden', 'true');
    added.append(el('span', 'Tamrik', 'message-label', true), el('div', '正在准备回答…', 'message-text'));
    box.append(added);
  }
  drawTrace(messages);
  keepInView();
}

// Shows the user's message at once, before the server has it.
function drawPendingUserMessage(text) {
  const session = state.session;
  render({ ...session, messages: [...(session.messages ?? []), { id: 'local', role: 'user', text }] }, { waiting: true });
}

export async function send(message) {
  const text = String(message ?? '');
  if (state.busy || !text.trim()) return;
  if (!state.session) await newChat();
  if (!state.session) return;
  showView('chat');
  const engine = $('engine-select').value;
  setBusy(true, engine === 'local' ? '● 本盘离线 AI：校验与启动可能需要几十秒…' : '● 正在检测与回答…');
  const id = state.session.id;
  const abort = new AbortController();
  turn = { abort, clock: startClock(true) };
  let polling = true;
  let listed = false;
  const poll = setInterval(async () => {
    try {
      const snapshot = await run('chat.progress', { session_id: id });
      if (!polling || snapshot?.id !== id || state.session?.id !== id) return;
      render(snapshot, { waiting: true });
      // Once words arrive, the start-up note no longer says what is happening.
      if (snapshot.messages?.at(-1)?.partial && turn && !turn.abort.signal.aborted) ui($('busy-status'), '● 正在写回答…');
      // The first message has given the conversation its title by now.
      if (!listed) {
        listed = true;
        listSessions().catch(() => {});
      }
    } catch {
      // The final reply shows what the poll missed.
    }
  }, 800);
  drawPendingUserMessage(text);
  const typed = $('question').value;
  $('question').value = '';
  keepDraft();
  let failed = false;
  try {
    state.session = await run('chat.send', {
      session_id: id, expected_version: state.session.version, message: text,
      engine, model: $('cloud-model').value,
    }, { signal: abort.signal });
  } catch (error) {
    failed = true;
    if (error.name !== 'AbortError') fail(error);
  } finally {
    polling = false;
    clearInterval(poll);
  }
  if (failed) {
    // What the server kept (the message, a notice) is shown from the drive; a message it did not
    // keep goes back into the input box.
    const kept = await reloadSession(id, abort.signal.aborted, text);
    if (!kept && !$('question').value) {
      $('question').value = typed || text;
      keepDraft();
    }
  } else {
    render();
    await listSessions().catch(() => {});
  }
  endTurn();
  $('question').focus();
}

function endTurn() {
  if (turn) clearInterval(turn.clock);
  turn = null;
  $('stop').hidden = true;
  setBusy(false);
}

// Stop: the request is dropped, and the server ends the engine's work for a client that left.
export function stop() {
  if (!turn) return;
  turn.abort.abort();
  ui($('busy-status'), '● 正在停止…');
}

async function confirmProposal(proposalId) {
  if (state.busy || !state.session) return;
  const id = state.session.id;
  setBusy(true, '● 正在执行已确认的操作并验证…');
  turn = { abort: null, clock: startClock(false) };
  try {
    state.session = await run('chat.confirm', {
      session_id: id, expected_version: state.session.version, proposal_id: proposalId, confirmed: true,
    });
    render();
  } catch (error) {
    fail(error);
    // After a conflict (or a proposal done elsewhere) show what the drive holds now.
    await reloadSession(id);
  } finally {
    endTurn();
  }
  // Focus follows the card (its button is gone once it is done) or the result under it.
  const card = $('messages').querySelector(`.proposal-card[data-proposal-id="${CSS.escape(proposalId)}"]`);
  const target = card?.querySelector('.proposal-button') ?? card?.nextElementSibling ?? card;
  if (target && !target.matches('button')) target.tabIndex = -1;
  target?.focus();
  keepInView();
}

// Reads the conversation again after a failed turn; true when the server kept the message sent.
// When the user stopped, the server may still be writing the stop notice: it is read once it has.
async function reloadSession(id, stopped = false, text = null) {
  const sentBefore = (state.session?.messages ?? []).length;
  for (let attempt = 0; attempt < (stopped ? 20 : 1); attempt++) {
    try {
      const stored = await run('chat.read', { session_id: id });
      const kept = (stored.messages ?? []).slice(sentBefore).some((m) => m.role === 'user' && m.text === text?.trim());
      if (!stopped || stored.version !== state.session.version) {
        state.session = stored;
        render();
        return kept;
      }
    } catch {
      // The toast has said what went wrong.
      render();
      return false;
    }
    await new Promise((resolve) => { setTimeout(resolve, 150); });
  }
  render();
  return false;
}

export function engineNote() {
  const engine = $('engine-select').value;
  const note = $('engine-note');
  const cloud = $('cloud-model');
  cloud.hidden = engine !== 'cloud';
  if (engine === 'pico') {
    ui(note, '{model} · {source} · 设置与对话随盘保存', {
      model: state.modelSettings?.model || msg('选择模型'),
      source: msg(state.modelSettings?.source === 'custom' ? '自带 API' : 'Tamrik云'),
    });
  } else if (engine === 'local') {
    ui(note, '本盘离线模型');
  } else if (engine === 'cloud') {
    ui(note, 'Tamrik云直连 · 使用设备钱包额度');
  } else {
    ui(note, '本地工具 · 无需模型');
  }
}

export function setEngine(engine) {
  $('engine-select').value = engine;
  engineNote();
}

// The cloud engine is offered once a wallet exists on this drive.
export function offerCloud(ready) {
  const select = $('engine-select');
  if (!ready || select.querySelector('option[value="cloud"]')) return;
  const option = el('option', 'Tamrik云直连');
  option.value = 'cloud';
  select.append(option);
}

// The buttons of a failure notice: each switches to an engine the server found can answer here.
const engineLabels = { guide: '使用维护向导', local: '使用本盘离线 AI', cloud: '切换到Tamrik云直连' };

function engineButtons(choices) {
  const row = el('div', null, 'choices');
  for (const { engine } of choices) {
    if (!Object.hasOwn(engineLabels, engine)) continue;
    const node = button(engineLabels[engine], engine === 'cloud' ? 'wallet.ensure' : null, async () => {
      if (engine === 'cloud') {
        await switchToCloud();
        return;
      }
      setEngine(engine);
      $('question').focus();
    }, 'secondary');
    node.dataset.engine = engine;
    row.append(node);
  }
  return row;
}

// The one-click answer to "switch to the cloud engine": a wallet first, when there is none yet.
async function switchToCloud() {
  if (!state.wallet?.ready) state.wallet = await run('wallet.ensure', {});
  if (!state.wallet?.ready) {
    await walletView();
    return;
  }
  offerCloud(true);
  setEngine('cloud');
  $('question').focus();
}

export async function models() {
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

export function wireChat() {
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
  $('new-chat').addEventListener('click', () => newChat().catch(fail));
  wireConversations({ open: openSession, start: newChat, render: () => render() });
  wireDrafts();
  $('stop').addEventListener('click', stop);
  $('engine-select').addEventListener('change', engineNote);
  $('expert-toggle').addEventListener('click', () => {
    state.expert = !state.expert;
    $('trace-panel').hidden = !state.expert;
    $('expert-toggle').setAttribute('aria-pressed', String(state.expert));
    ui($('expert-toggle'), state.expert ? '关闭专业模式' : '专业模式');
  });
  // The composer's height is the margin a block keeps when scrolled into view above it.
  // A composer that grows (a wrapped note, the status row) must not cover the newest block.
  new ResizeObserver(() => {
    if (!$('chat-view').hidden) keepInView();
  }).observe(document.querySelector('.composer'));
}
