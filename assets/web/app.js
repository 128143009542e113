// The page's start: wiring the controls, the language, the computer and the first conversation.
import { loadActions, run } from './api.js';
import { drawSessions, listSessions, newChat, render, send, wireChat } from './chat.js';
import { inLanguage } from './commands.js';
import { $, fail, gib, platformLabel, toast } from './dom.js';
import { adoptEngine, engineNote, wireEngine } from './engine.js';
import { closeDialog, wireDialog } from './dialog.js';
import { I18n, t, ui } from './i18n.js';
import { isNewChatKey, isPaletteKey, labelShortcuts } from './keys.js';
import { closeDrawer, drawerOpen, setCollapsed, showView, updateInert, wireLayout } from './layout.js';
import { offline } from './offline.js';
import { buildPalette, openPalette, wirePalette } from './palette.js';
import { quit } from './quit.js';
import { reports, skills } from './resources.js';
import { storedToken } from './session.js';
import { loadSettings, modelSettingsView } from './settings.js';
import { wireSlashMenu } from './slash.js';
import { setSession, setSystem, state } from './state.js';
import { wireTheme } from './theme.js';
import { walletMini, walletView } from './wallet.js';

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
      send(inLanguage(node.dataset.command)).catch(fail);
    }
  });
  document.addEventListener('keydown', (event) => {
    if (isPaletteKey(event)) {
      event.preventDefault();
      openPalette();
    } else if (isNewChatKey(event)) {
      event.preventDefault();
      newChat().catch(fail);
    } else if (event.key === 'Escape' && drawerOpen()) {
      closeDrawer();
    }
  });
  // Past the sidebar and the top bar: to the message box in the chat, else to the view itself.
  document.querySelector('.skip-link').addEventListener('click', (event) => {
    event.preventDefault();
    if ($('chat-view').hidden) $('content').focus();
    else $('question').focus();
  });
  // Before the chat's own keys: Enter in the open command list chooses a command.
  wireSlashMenu();
  wireChat();
  wireEngine();
  wireLayout();
  wireDialog();
  wirePalette();
  $('quit').addEventListener('click', () => quit().catch(fail));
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
      select.disabled = state.busy;
    }
  });
  // Bound labels are rewritten by the switch itself; these hold text formatted for the language.
  window.addEventListener('languagechange', () => {
    render();
    walletMini();
    buildPalette();
  });
  $('wallet-open').addEventListener('click', () => walletView().catch(fail));
  $('model-settings').addEventListener('click', () => modelSettingsView().catch(fail));
  $('local-ai-open').addEventListener('click', () => offline().catch(fail));
  $('reports-open').addEventListener('click', () => reports().catch(fail));
  $('skills-open').addEventListener('click', () => skills().catch(fail));
  wireTheme();
  labelShortcuts();
}

async function start() {
  // Without this run's token the launch page gets the browser in, or says how to.
  if (!storedToken()) {
    location.replace('/');
    return;
  }
  // Whatever follows the address stays out of the address bar and the history.
  if (location.hash) history.replaceState(null, '', location.pathname);
  wire();
  buildPalette();
  // An engine the user picks while the page starts stands over the one stored with the conversation.
  let picked = false;
  $('engine-select').addEventListener('change', () => { picked = true; }, { once: true });
  const adopt = (session) => { if (!picked) adoptEngine(session); };
  // Asked for at once, so that the server answers side by side while the page sets its language;
  // each is awaited below, and until then its failure is not an unhandled one.
  const inspection = run('system.inspect', {});
  const conversations = run('chat.list', {});
  for (const pending of [inspection, conversations]) pending.catch(() => {});
  for (const outcome of await Promise.allSettled([I18n.init(run), loadSettings(), loadActions()])) {
    if (outcome.status === 'rejected') fail(outcome.reason);
  }
  setCollapsed(localStorage.getItem('tamrik.sidebar.collapsed') === '1', false);
  updateInert();
  engineNote();
  try {
    setSystem(await inspection);
    ui($('computer-tag'), '{os} {arch} · {memory}', {
      os: platformLabel(state.system.os), arch: platformLabel(state.system.arch), memory: gib(state.system.memory_bytes),
    });
    const drive = $('drive-status');
    drive.textContent = state.system.portable_root ?? '';
    drive.title = state.system.portable_root ?? '';
    const rows = await conversations;
    if (rows?.length) {
      setSession(await run('chat.read', { session_id: rows[0].id }));
      adopt(state.session);
      render();
      drawSessions(rows);
    } else {
      // The list has changed: it now holds the conversation started here.
      setSession(await run('chat.start', {}));
      adopt(state.session);
      render();
      await listSessions();
    }
  } catch (error) {
    fail(error);
  }
  // Ready for the first question, unless the user has moved on while the page started.
  if (document.activeElement === document.body) $('question').focus();
}

start();
