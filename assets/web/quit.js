// Quit: the server stops its models after answering; the drive is safe once the server is gone.
import { serverStopped } from './api.js';
import { toast } from './dom.js';
import { dialog } from './dialog.js';
import { forgetToken, withToken } from './session.js';

const delay = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// True while the server still answers on its port.
async function serverAnswers() {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 1000);
  try {
    await fetch('/api/actions', withToken({ cache: 'no-store', signal: abort.signal }));
    return true;
  } catch (error) {
    return error.name === 'AbortError';
  } finally {
    clearTimeout(timer);
  }
}

export async function quit() {
  let reply = null;
  try {
    reply = await fetch('/api/quit', withToken({ method: 'POST' }));
  } catch {
    reply = null;
  }
  if (!reply || !reply.ok) {
    toast('退出未完成', undefined, { error: true });
    return;
  }
  // This run's token opens nothing any more.
  forgetToken();
  // The server stops the models after it has answered: the drive is safe only once it is gone.
  const stopping = dialog('正在退出Tamrik', '正在停止本次启动的模型服务，请勿拔出 U 盘…');
  stopping.dataset.state = 'stopping';
  for (let attempt = 0; attempt < 50; attempt++) {
    await delay(300);
    if (!(await serverAnswers())) {
      serverStopped();
      dialog('Tamrik已退出', '本次启动的模型服务已停止。可以关闭页面，然后安全移除 U 盘。').dataset.state = 'stopped';
      return;
    }
  }
  dialog('Tamrik仍在运行', '服务仍有响应，模型可能尚未停止。请稍后再移除 U 盘，或结束Tamrik进程后再试。').dataset.state = 'running';
}
