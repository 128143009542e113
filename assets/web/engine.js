// The engine picker under the message box: which engine answers, the note beside it, the cloud
// engine once a wallet is ready and the cloud engine's model list.
import { run } from './api.js';
import { $, el } from './dom.js';
import { msg, ui } from './i18n.js';
import { state, subscribe } from './state.js';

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

// A conversation answers with the engine stored with it; a new one's is chosen by the server.
export function adoptEngine(session) {
  const engine = session?.engine;
  if (engine === 'cloud') offerCloud(true);
  if (engine && [...$('engine-select').options].some((o) => o.value === engine)) setEngine(engine);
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

export function wireEngine() {
  $('engine-select').addEventListener('change', engineNote);
  subscribe('wallet', (wallet) => offerCloud(Boolean(wallet?.ready)));
}
