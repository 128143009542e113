// The command palette: slash commands sent as chat messages.
import { $, el, fail, restoreFocus } from './dom.js';
import { closeDialog } from './dialog.js';
import { send } from './chat.js';
import { I18n } from './i18n.js';

// Each command in its Chinese and English form; the server takes both.
const commands = [
  ['/启动项', '/startup', '开机自启清单与状态'],
  ['/体检', '/check', '系统与内存、磁盘'],
  ['/进程', '/processes', '进程工作集内存'],
  ['/网络', '/network', '网卡、DNS、云端 HTTPS'],
  ['/驱动', '/drivers', '硬件 ID、故障码、盘内驱动'],
  ['/工具', '/tools', '可打开的系统工具与资源集合'],
  ['/资源', '/resources', '盘内软件、模型、镜像'],
  ['/模型', '/models', '本地模型服务状态'],
  ['/安装', '/install', '便携体检工具 · 确认后安装'],
  ['/报告', '/report', '新的体检报告 · 确认后保存'],
  ['/救援', '/rescue', '无法启动时的准备方案'],
];

let paletteReturn = null;

// A slash command in the page's language.
export function inLanguage(chinese) {
  const english = commands.find(([command]) => command === chinese)?.[1];
  return I18n.language() === 'en' && english ? english : chinese;
}

// Built again when the language changes, so that the commands show in the page's language.
export function buildPalette() {
  const list = $('palette-commands');
  list.replaceChildren();
  for (const [chinese, , description] of commands) {
    const command = inLanguage(chinese);
    const item = el('button', null, 'palette-item');
    item.type = 'button';
    item.append(el('strong', command, null, true), el('span', description));
    item.addEventListener('click', () => {
      $('palette').close();
      send(command).catch(fail);
    });
    list.append(item);
  }
}

export function openPalette() {
  const palette = $('palette');
  if (palette.open) return;
  if ($('dialog').open) closeDialog();
  paletteReturn = document.activeElement;
  palette.showModal();
  palette.querySelector('.palette-item')?.focus();
}

export function wirePalette() {
  $('palette-open').addEventListener('click', openPalette);
  $('palette-close').addEventListener('click', () => $('palette').close());
  $('palette').addEventListener('close', () => restoreFocus(paletteReturn));
}
