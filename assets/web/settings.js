// The model settings dialog: which model the AI assistant uses and through which service.
import { run } from './api.js';
import { button, el, errorSource, fail, toast } from './dom.js';
import { closeDialog, dialog } from './dialog.js';
import { attr, serverMsg, ui } from './i18n.js';
import { setEngine } from './engine.js';
import { setModelSettings, state } from './state.js';
import { walletView } from './wallet.js';

export async function loadSettings() {
  setModelSettings(await run('settings.model.get', {}));
  return state.modelSettings;
}

function textInput(id, type, value) {
  const input = el('input');
  input.id = id;
  input.type = type;
  input.autocomplete = type === 'password' ? 'new-password' : 'off';
  input.spellcheck = false;
  input.value = value ?? '';
  return input;
}

function settingsField(form, label, input) {
  const wrap = el('label', null, 'field');
  wrap.append(el('span', label), input);
  form.append(wrap);
  return wrap;
}

// The status line: a failure takes the error style and is announced at once, a passed test reads
// in its own colour, and a note in progress in neither.
function showStatus(status, text, outcome = null) {
  status.classList.toggle('error', outcome === 'error');
  status.classList.toggle('passed', outcome === 'passed');
  status.setAttribute('role', outcome === 'error' ? 'alert' : 'status');
  status.setAttribute('aria-live', outcome === 'error' ? 'assertive' : 'polite');
  ui(status, text);
}

export async function modelSettingsView() {
  const loaded = await loadSettings();
  const content = dialog('模型设置', '沿用随盘配置：换台电脑，继续使用自己的模型和对话。');
  const form = el('form', null, 'settings-form');
  form.noValidate = true;
  form.addEventListener('submit', (event) => event.preventDefault());

  const source = el('select');
  source.id = 'settings-source';
  for (const [value, label] of [['cloud', 'Tamrik云'], ['custom', '自带 API · OpenAI 兼容']]) {
    const option = el('option', label);
    option.value = value;
    source.append(option);
  }
  source.value = loaded.source === 'custom' ? 'custom' : 'cloud';
  settingsField(form, '模型来源', source);

  const baseURL = textInput('settings-base-url', 'text', loaded.base_url);
  baseURL.placeholder = 'https://api.example.com/v1';
  const baseRow = settingsField(form, 'API 基础地址', baseURL);

  const apiKey = textInput('settings-api-key', 'password', '');
  attr(apiKey, 'placeholder', loaded.has_api_key
    ? '已保存；留空继续使用（换地址需重新填写）' : '填写 API Key；本机无密钥服务可留空');
  const keyRow = settingsField(form, 'API Key', apiKey);

  const clearKey = el('input');
  clearKey.id = 'settings-clear-key';
  clearKey.type = 'checkbox';
  const clearRow = el('label', null, 'check');
  clearRow.append(clearKey, el('span', '移除已保存的 API Key'));
  form.append(clearRow);

  const model = textInput('settings-model', 'text', loaded.model);
  attr(model, 'placeholder', '服务商提供的模型 ID');
  settingsField(form, '模型 ID', model);

  form.append(el('p', '密钥、历史版本备份和对话保存在本盘。测试会向所选服务发送一次请求；保存不会发送对话。', 'note'));
  const status = el('p', null, 'settings-status');
  status.id = 'settings-status';
  status.setAttribute('role', 'status');
  form.append(status);
  // Stored settings that fail validation open with the reason, for a valid save to replace them.
  if (loaded.problem) showStatus(status, serverMsg(loaded.problem, loaded.problem_id, loaded.problem_args), 'error');

  const payload = () => ({
    expected_revision: loaded.revision,
    source: source.value,
    base_url: baseURL.value,
    model: model.value,
    api_key: apiKey.value,
    clear_api_key: clearKey.checked,
  });
  const controls = () => form.querySelectorAll('input, select, button');
  const setEnabled = (enabled) => { for (const node of controls()) node.disabled = !enabled; };

  const row = el('div', null, 'button-row');
  // Both handlers report their own failures in the status line.
  const test = button('测试连接', 'settings.model.test', async () => {
    setEnabled(false);
    showStatus(status, '正在测试模型与工具调用…');
    try {
      const outcome = await run('settings.model.test', payload());
      showStatus(status, serverMsg(outcome?.note ?? '', outcome?.note_id, outcome?.note_args), 'passed');
    } catch (error) {
      showStatus(status, errorSource(error), 'error');
    } finally {
      setEnabled(true);
    }
  }, 'secondary');
  const save = button('保存并使用', 'settings.model.save', async () => {
    setEnabled(false);
    try {
      setModelSettings(await run('settings.model.save', payload()));
      apiKey.value = '';
      setEngine('pico');
      closeDialog();
      toast('模型已保存到本盘');
    } catch (error) {
      showStatus(status, errorSource(error), 'error');
    } finally {
      setEnabled(true);
    }
  });
  row.append(test, save);
  form.append(row);

  const walletButton = el('button', '打开Tamrik云钱包', 'text-button');
  walletButton.type = 'button';
  walletButton.addEventListener('click', () => walletView().catch(fail));
  form.append(walletButton);

  const follow = () => {
    const custom = source.value === 'custom';
    baseRow.hidden = !custom;
    keyRow.hidden = !custom;
    clearRow.hidden = !custom;
    walletButton.hidden = custom;
  };
  source.addEventListener('change', follow);
  follow();
  content.append(form);
}
