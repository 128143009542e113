// The slash commands: each in its Chinese and English form (the server takes both), what it is
// for, and the action it runs or proposes.
import { I18n } from './i18n.js';

export const commands = [
  ['/启动项', '/startup', '开机自启清单与状态', 'startup.inspect'],
  ['/体检', '/check', '系统与内存、磁盘', 'system.inspect'],
  ['/进程', '/processes', '进程工作集内存', 'processes.inspect'],
  ['/网络', '/network', '网卡、DNS、云端 HTTPS', 'network.diagnose'],
  ['/驱动', '/drivers', '硬件 ID、故障码、盘内驱动', 'drivers.inspect'],
  ['/工具', '/tools', '可打开的系统工具与资源集合', 'tools.catalog'],
  ['/资源', '/resources', '盘内软件、模型、镜像', 'resources.scan'],
  ['/模型', '/models', '本地模型服务状态', 'models.inspect'],
  ['/安装', '/install', '便携体检工具 · 确认后安装', 'tools.install'],
  ['/报告', '/report', '新的体检报告 · 确认后保存', 'report.create'],
  ['/救援', '/rescue', '无法启动时的准备方案', null],
];

// A slash command in the page's language.
export function inLanguage(chinese) {
  const english = commands.find(([command]) => command === chinese)?.[1];
  return I18n.language() === 'en' && english ? english : chinese;
}

// The message that takes a next step: a check runs at once, a write or a tool becomes the usual
// confirmation card. The adapters' list is part of the network diagnosis.
export function commandFor(next) {
  if (next?.action === 'tools.launch') return `${I18n.language() === 'en' ? '/open' : '/打开'} ${next.input?.tool_id ?? ''}`;
  const action = next?.action === 'network.inspect' ? 'network.diagnose' : next?.action;
  const row = commands.find((command) => command[3] === action);
  return row ? inLanguage(row[0]) : null;
}
