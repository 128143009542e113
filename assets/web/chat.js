// The chat view: the conversation list, rendering a conversation, sending, stopping, confirming or
// declining a card, and doing the last turn again (retry, edit).
import { actionName, run } from './api.js';
import { codeCopyButtons, copyButton } from './copy.js';
import { $, button, detail, el, fail, jsonText } from './dom.js';
import { adoptEngine, setEngine } from './engine.js';
import { I18n, attr, msg, serverMsg, t, ui } from './i18n.js';
import { closeDrawer, drawerOpen, narrowQuery, showView } from './layout.js';
import { cardState, drawSessions, listSessions, titleSource, wireConversations } from './conversations.js';
import { keepDraft, showDraftOf, wireDrafts } from './drafts.js';
import { choiceButtons, findingsList } from './findings.js';
import { markdown } from './markdown.js';
import { result } from './results.js';
import { setBusy, setExpert, setSession, setWallet, state, subscribe } from './state.js';
import { walletView } from './wallet.js';

// What each shown block was drawn from, so that a new snapshot touches only what changed.
let drawn = { sessionId: null, keys: [], language: null };
let turn = null; // the running chat.send: its AbortController and timer
// Counts conversations asked for, so that a slow read answered after a later choice is dropped.
let openings = 0;

export { drawSessions, listSessions };

export async function openSession(id) {
  if (state.busy) return;
  const opening = ++openings;
  const session = await run('chat.read', { session_id: id });
  if (opening !== openings) return;
  setSession(session);
  showView('chat');
  if (narrowQuery.matches) closeDrawer();
  adoptEngine(state.session);
  render();
  await listSessions();
}

// A conversation nobody has written in yet is reused rather than another one saved, unless the
// user named it: a name says what it is kept for.
export async function newChat() {
  if (state.busy) return;
  const empty = state.session && !(state.session.messages ?? []).length && Boolean(state.session.title_id);
  const opening = ++openings;
  if (!empty) {
    const session = await run('chat.start', {});
    if (opening !== openings) return;
    setSession(session);
    adoptEngine(state.session);
  }
  showView('chat');
  render();
  await listSessions();
  $('question').focus();
}

function showBusy(on, text = '● 正在处理当前任务…') {
  setBusy(on);
  for (const id of ['send', 'new-chat', 'question', 'engine-select', 'cloud-model', 'language-select']) $(id).disabled = on;
  for (const node of document.querySelectorAll('.proposal-button, .turn-button')) node.disabled = on;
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
  const body = role === 'assistant' ? codeCopyButtons(markdown(t(written)))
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
    if (!message.partial) block.append(messageTools(block, message));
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
    card.classList.toggle('refused', Boolean(message.refused));
    const heading = message.completed ? doneHeading(cardState(message)) : el('h2', cardState(message));
    card.append(heading, el('p', serverMsg(message.text, message.text_id, message.text_args)));
    if (!message.completed && !message.refused && isPending(message, view)) {
      const choices = el('div', null, 'proposal-actions');
      choices.append(button('确认执行', 'chat.confirm', () => decide('chat.confirm', message.proposal_id)),
        button('不执行', 'chat.refuse', () => decide('chat.refuse', message.proposal_id), 'secondary'));
      for (const node of choices.children) {
        node.classList.add('proposal-button');
        node.disabled = state.busy;
      }
      card.append(choices);
    }
    return card;
  }
  return el('div', message.text, 'message', true);
}

function isPending(message, view) {
  return (view.pending ?? []).some((p) => p.id === message.proposal_id);
}

// The last turn, when it can be done again: the user's last message and the message of its answer
// that offers Retry (the last text; the user's own when no answer was kept). None when the answer
// holds a write that ran: the server keeps that record. Worked out once per drawn conversation.
const lastTurns = new WeakMap();
function lastTurn(view) {
  if (!view) return null;
  if (!lastTurns.has(view)) lastTurns.set(view, findLastTurn(view.messages ?? []));
  return lastTurns.get(view);
}

function findLastTurn(messages) {
  const at = messages.findLastIndex((m) => m.role === 'user');
  if (at < 0) return null;
  const answer = messages.slice(at + 1);
  if (answer.some((m) => m.completed || (m.role === 'action' && state.actions.get(m.action)?.writes !== false))) return null;
  const retry = answer.findLast((m) => m.role === 'assistant' || m.role === 'notice') ?? (answer.length ? null : messages[at]);
  return { user: messages[at], retry };
}

// The user's own bubble is drawn before the server names it, so it is known by its text.
function messageKey(message, view) {
  const id = message.role === 'user' ? '' : message.id;
  const text = message.partial ? '' : message.text;
  return JSON.stringify([id, message.role, text, Boolean(message.completed), Boolean(message.refused),
    isPending(message, view)]);
}

// Under a message: Copy (of the text as shown), and Retry or Edit, which show on the last turn only.
function messageTools(block, message) {
  const tools = el('div', null, 'message-tools');
  const shown = message.role === 'user' ? message.text : t(serverMsg(message.text, message.text_id, message.text_args));
  tools.append(copyButton(() => shown));
  if (message.role === 'user') tools.append(turnButton('编辑', '编辑并重新发送这条消息', 'chat.edit', async () => startEdit(block, message)));
  else tools.append(turnButton('重试', '重试，重新回答上一条消息', 'chat.retry', () => retry()));
  return tools;
}

// Which turn is the last changes as the conversation grows; its blocks stay, only these buttons
// show or hide.
function showTurnTools(box, messages, view) {
  const last = lastTurn(view);
  messages.forEach((message, index) => {
    for (const button of box.children[index]?.querySelectorAll('.turn-button') ?? []) {
      button.hidden = button.dataset.actionId === 'chat.edit' ? message !== last?.user : message !== last?.retry;
    }
  });
}

function turnButton(text, label, actionId, handler) {
  const node = el('button', text, 'text-button turn-button');
  node.type = 'button';
  node.dataset.actionId = actionId;
  attr(node, 'aria-label', label);
  node.disabled = state.busy;
  node.addEventListener('click', () => handler().catch(fail));
  return node;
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
  // A turn in progress offers no retry or edit yet.
  if (waiting && view) lastTurns.set(view, null);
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
  showTurnTools(box, messages, view);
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

export async function send(message) {
  const text = String(message ?? '');
  if (state.busy || !text.trim()) return;
  if (!state.session) await newChat();
  if (!state.session) return;
  const before = state.session.messages ?? [];
  const typed = $('question').value;
  // The user's message is shown at once, before the server has it.
  const stored = await runTurn('chat.send', { message: text }, [...before, { id: 'local', role: 'user', text }], () => {
    $('question').value = '';
    keepDraft();
  });
  // A message the server did not keep goes back into the input box, and into the draft.
  if (stored !== undefined && !(stored?.messages ?? []).slice(before.length).some((m) => m.role === 'user' && m.text === text.trim())) {
    if (!$('question').value) {
      $('question').value = typed || text;
      keepDraft();
    }
  }
}

// Retry: the last answer is replaced by a new one to the same message.
async function retry() {
  if (state.busy || !state.session) return;
  const messages = state.session.messages ?? [];
  await runTurn('chat.retry', {}, messages.slice(0, messages.findLastIndex((m) => m.role === 'user') + 1));
}

// Edit: the user's last message in a box of its own, sent again with chat.edit; Escape or Cancel
// puts the message back as it was.
function startEdit(block, message) {
  if (state.busy || block.querySelector('.edit-form')) return;
  const form = el('form', null, 'edit-form');
  const box = el('textarea');
  box.value = message.text;
  box.maxLength = 2000;
  box.rows = Math.min(8, Math.max(2, message.text.split('\n').length));
  attr(box, 'aria-label', '修改你的消息');
  const submit = el('button', '发送修改', 'primary');
  submit.type = 'submit';
  const cancel = el('button', '取消', 'secondary');
  cancel.type = 'button';
  const row = el('div', null, 'form-row');
  row.append(cancel, submit);
  form.append(box, row);
  const hidden = [...block.children].filter((node) => !node.classList.contains('message-label'));
  const close = () => {
    form.remove();
    block.classList.remove('editing');
    for (const node of hidden) node.hidden = false;
    block.querySelector('.turn-button[data-action-id="chat.edit"]')?.focus();
  };
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!box.value.trim()) return;
    close();
    editLast(box.value).catch(fail);
  });
  box.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    } else if (event.key === 'Enter' && !event.shiftKey && !event.isComposing && event.keyCode !== 229) {
      event.preventDefault();
      form.requestSubmit();
    }
  });
  cancel.addEventListener('click', close);
  for (const node of hidden) node.hidden = true;
  block.classList.add('editing');
  block.append(form);
  box.focus();
}

async function editLast(text) {
  if (state.busy || !state.session) return;
  const messages = state.session.messages ?? [];
  const at = messages.findLastIndex((m) => m.role === 'user');
  const stored = await runTurn('chat.edit', { message: text }, [...messages.slice(0, at), { ...messages[at], text }]);
  // An edit the server did not keep is not lost: it waits in the input box.
  const kept = (stored?.messages ?? []).findLast((m) => m.role === 'user')?.text === text.trim();
  if (stored !== undefined && !kept && !$('question').value) $('question').value = text;
}

// One turn on the server (a send, a retry or an edit), which can be stopped: `shown` is the
// conversation as it stands once the server has the user's message, drawn at once with a placeholder
// for the answer and then the server's snapshots while it is being answered. Resolves to undefined
// when the turn succeeded, else to the conversation the drive holds now (null when it cannot be read).
async function runTurn(action, input, shown, started = () => {}) {
  showView('chat');
  const engine = $('engine-select').value;
  showBusy(true, engine === 'local' ? '● 本盘离线 AI：校验与启动可能需要几十秒…' : '● 正在检测与回答…');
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
  render({ ...state.session, messages: shown }, { waiting: true });
  started();
  let failed = false;
  try {
    setSession(await run(action, {
      session_id: id, expected_version: state.session.version, ...input, engine, model: $('cloud-model').value,
    }, { signal: abort.signal }));
  } catch (error) {
    failed = true;
    if (error.name !== 'AbortError') fail(error);
  } finally {
    polling = false;
    clearInterval(poll);
  }
  let stored;
  if (failed) {
    // What the server kept (the message, a notice, the words written before a stop) is shown from the drive.
    stored = await reloadSession(id, abort.signal.aborted);
  } else {
    render();
    await listSessions().catch(() => {});
  }
  endTurn();
  $('question').focus();
  return stored;
}

function endTurn() {
  if (turn) clearInterval(turn.clock);
  turn = null;
  $('stop').hidden = true;
  showBusy(false);
}

// Stop: the request is dropped, and the server ends the engine's work for a client that left.
export function stop() {
  if (!turn?.abort) return;
  turn.abort.abort();
  ui($('busy-status'), '● 正在停止…');
}

// The user's answer to a card: chat.confirm runs it, chat.refuse declines it for good.
async function decide(action, proposalId) {
  if (state.busy || !state.session) return;
  const id = state.session.id;
  showBusy(true, action === 'chat.confirm' ? '● 正在执行已确认的操作并验证…' : '● 正在处理当前任务…');
  turn = { abort: null, clock: startClock(false) };
  try {
    setSession(await run(action, {
      session_id: id, expected_version: state.session.version, proposal_id: proposalId,
      ...(action === 'chat.confirm' ? { confirmed: true } : {}),
    }));
    render();
  } catch (error) {
    fail(error);
    // After a conflict (or a card answered elsewhere) show what the drive holds now.
    await reloadSession(id);
  } finally {
    endTurn();
  }
  // Focus follows the card (its buttons are gone once it is answered) or what came under it.
  const card = $('messages').querySelector(`.proposal-card[data-proposal-id="${CSS.escape(proposalId)}"]`);
  const target = card?.querySelector('.proposal-button') ?? card?.nextElementSibling ?? card;
  if (target && !target.matches('button')) target.tabIndex = -1;
  target?.focus();
  keepInView();
}

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Reads the conversation again after a failed turn and shows it; null when it cannot be read.
// When the user stopped, the server may still be ending the answer and saving what the stop left:
// it is read once it has, or else shown as far as it has come and followed to its end.
async function reloadSession(id, stopped = false) {
  let stored;
  for (let attempt = 0; attempt < (stopped ? 20 : 1); attempt++) {
    try {
      stored = await run('chat.read', { session_id: id });
    } catch {
      // The toast has said what went wrong.
      render();
      return null;
    }
    if (!stopped || (!stored.answering && stored.version !== state.session.version)) break;
    await pause(150);
  }
  setSession(stored);
  render();
  return stored;
}

// An answer this page is not waiting for (another tab's, or its own from before a reload): the
// conversation was read as far as the answer had come, and its snapshots are shown until the
// answer is saved, which is then read.
let followed = null; // the one follow that goes on: { id }
async function follow(id) {
  const mine = { id };
  followed = mine;
  const current = () => followed === mine && state.session?.id === id;
  try {
    while (current()) {
      await pause(800);
      if (!current() || state.busy) continue;  // a turn of this page's own shows its own progress
      try {
        const snapshot = await run('chat.progress', { session_id: id });
        if (!current() || state.busy) continue;
        if (snapshot) {
          render(snapshot);
          continue;
        }
        const stored = await run('chat.read', { session_id: id });
        if (!current() || state.busy) continue;
        setSession(stored);
        render();
        listSessions().catch(() => {});
        if (!stored.answering) break;
      } catch {
        // The next look shows what this one missed.
      }
    }
  } finally {
    if (followed === mine) followed = null;
  }
}
subscribe('session', (session) => {
  if (session?.answering && followed?.id !== session.id) follow(session.id);
});

// Another tab or program may have changed the conversation meanwhile (a card declined there, say):
// it is read again whenever the page comes back into view.
async function refreshShown() {
  if (state.busy || !state.session || document.hidden) return;
  try {
    const stored = await run('chat.read', { session_id: state.session.id });
    if (state.busy || stored.id !== state.session?.id || stored.version === state.session.version) return;
    setSession(stored);
    render();
  } catch {
    // The next action says what is wrong.
  }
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
  if (!state.wallet?.ready) setWallet(await run('wallet.ensure', {}));
  if (!state.wallet?.ready) {
    await walletView();
    return;
  }
  setEngine('cloud');
  $('question').focus();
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
  // Escape stops an answer in progress, unless it closes a dialog or the drawer first.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !turn?.abort || document.querySelector('dialog[open]') || drawerOpen()) return;
    event.preventDefault();
    stop();
  }, true);
  document.addEventListener('visibilitychange', refreshShown);
  window.addEventListener('focus', refreshShown);
  $('expert-toggle').addEventListener('click', () => {
    setExpert(!state.expert);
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
