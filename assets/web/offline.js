// The offline help dialog: local tools, and the drive's own model.
import { run } from './api.js';
import { button, detail, el, jsonText, toast } from './dom.js';
import { closeDialog, dialog } from './dialog.js';
import { send } from './chat.js';
import { setEngine } from './engine.js';
import { showView } from './layout.js';

export async function offline() {
  const state = await run('models.inspect', {});
  const content = dialog('断网急救', '先恢复联网通道。下面的本地工具不需要云端 AI 或钱包额度。');
  const row = el('div', null, 'button-row');
  for (const [label, command] of [['识别网卡与驱动', '/驱动'], ['检查网络', '/网络'], ['查看工具集合', '/工具']]) {
    const item = button(label, null, async () => {
      closeDialog();
      await send(command);
    }, 'secondary');
    row.append(item);
  }
  content.append(row);
  content.append(el('p', '优先尝试有线网络或手机 USB 共享网络。驱动需要在能联网的电脑上按硬件 ID 准备好，放入本盘 drivers/ 目录；程序不会自动安装任何驱动。'));
  if (state.advice) content.append(el('p', state.advice, 'note'));
  const actions = el('div', null, 'button-row');
  if (state.bundled) {
    actions.append(button(state.ready ? '使用本盘离线 AI' : '启动并使用本盘离线 AI', 'models.start', async () => {
      if (!state.ready) await run('models.start', { confirmed: true });
      setEngine('local');
      closeDialog();
      showView('chat');
      toast('已选择本盘离线 AI');
    }));
  }
  actions.append(button('使用维护向导', null, () => {
    setEngine('guide');
    closeDialog();
    showView('chat');
  }, 'secondary'));
  if (state.ready) {
    actions.append(button('停止本盘启动的模型', 'models.stop', async () => {
      await run('models.stop', {});
      await offline();
    }, 'text-button'));
  }
  content.append(actions);
  detail(content, jsonText(state));
}
