// The card body of each action result, by action id.
import { bytes, button, el, gib, line, meter, platformLabel, table } from './dom.js';
import { msg, serverList, serverMsg, t } from './i18n.js';
import { state } from './state.js';
import { openTool } from './tools.js';

// An action's note, in the page's language.
const noteOf = (data) => serverMsg(data.note, data.note_id, data.note_args);

export const resourceKinds = [
  ['models', '模型'], ['packages', '软件包'], ['images', '镜像'], ['drivers', '驱动'], ['runtime', '运行时'],
];

export function fileLine(file) {
  const row = el('div', null, 'file-line');
  row.append(el('span', file.path, 'path', true), el('span', bytes(file.size_bytes), 'size'));
  return row;
}

// The card body of an action result, by action id.
export function result(card, id, data) {
  const body = el('div', null, 'card-body');
  card.append(body);
  switch (id) {
    case 'system.inspect': {
      let name = platformLabel(data.os);
      if (data.os_version) name += ' ' + data.os_version;
      name += ' ' + platformLabel(data.arch);
      if (data.cpu_model) name += ' · ' + data.cpu_model;
      line(body, msg('{system} · {count} 个逻辑处理器', { system: name, count: data.cpu_threads ?? 0 }), 'stat');
      line(body, msg('总内存 {size}', { size: gib(data.memory_bytes) }));
      line(body, msg('可用内存 {size}', { size: gib(data.available_memory_bytes) }));
      if (typeof data.memory_bytes === 'number' && typeof data.available_memory_bytes === 'number') {
        meter(body, '内存', data.memory_bytes - data.available_memory_bytes, data.memory_bytes);
      }
      const volumes = data.volumes ?? [];
      table(body, ['磁盘', '文件系统', '可用 / 总量'], volumes.map((v) => [
        [v.path, v.label].filter(Boolean).join(' '), v.file_system, `${t(gib(v.free_bytes))} / ${t(gib(v.size_bytes))}`,
      ]));
      for (const volume of volumes) {
        if (typeof volume.size_bytes === 'number' && volume.size_bytes > 0) {
          meter(body, [volume.path, volume.label].filter(Boolean).join(' '), volume.size_bytes - (volume.free_bytes ?? 0), volume.size_bytes);
        }
      }
      break;
    }
    case 'startup.inspect': {
      const states = { enabled: '已启用', disabled: '已禁用' };
      table(body, ['名称', '来源', '状态'], (data.items ?? []).map((item) => [
        item.name, serverMsg(item.source ?? '', item.source_id, item.source_args), msg(states[item.state] ?? '待核实'),
      ]));
      if (data.note) line(body, noteOf(data), 'note');
      for (const warning of serverList(data, 'warnings')) line(body, warning, 'warning');
      const os = state.system?.os;
      const mac = os === 'darwin';
      const launch = button(mac ? '打开登录项设置' : '打开任务管理器', 'tools.launch',
        () => openTool(mac ? 'login-items' : 'task-manager'), 'secondary');
      body.append(launch);
      // Only Windows and macOS have a settings window for these; elsewhere the button says why not.
      if (os && os !== 'windows' && !mac) {
        const reason = line(body, '此系统没有可打开的启动项管理工具。', 'note');
        reason.id = `launch-reason-${Math.random().toString(36).slice(2)}`;
        launch.disabled = true;
        launch.setAttribute('aria-describedby', reason.id);
      }
      break;
    }
    case 'processes.inspect':
      table(body, ['进程', 'PID', '工作集内存'], (data.processes ?? []).slice(0, 10).map((p) => [
        p.name, p.pid, bytes(p.memory_bytes),
      ]));
      line(body, data.note ? noteOf(data) : '只读查看，没有结束进程。', 'note');
      break;
    case 'network.diagnose': {
      const checks = data.checks ?? [];
      line(body, msg('DNS：{dns} · 云端 HTTPS：{https}', {
        dns: msg(checks[0]?.ok === true ? '解析成功' : '未成功'),
        https: msg(checks[1]?.ok === true ? '可达' : '未确认'),
      }), 'stat');
      line(body, data.note ? noteOf(data) : '仅检测，不修改网络配置。', 'note');
      break;
    }
    case 'drivers.inspect': {
      const devices = data.devices ?? [];
      const unread = msg('未读到');
      table(body, ['设备', '故障码', '驱动 / INF'], devices.map((d) => [
        d.name || unread, d.error_code ?? unread,
        `${d.driver_version ? d.driver_version : t('未读到')} / ${d.inf_name ? d.inf_name : t('未读到')}`,
      ]));
      line(body, msg('本盘驱动文件 {count} 个，尚未自动匹配或安装。', { count: (data.offline_files ?? []).length }));
      for (const device of devices) {
        const ids = el('details', null, 'hardware-ids');
        ids.append(el('summary', msg('{name} · 硬件 ID', { name: device.name || msg('未知设备') })));
        const list = device.hardware_ids ?? [];
        ids.append(list.length ? el('pre', list.join('\n')) : el('p', '未读到硬件 ID'));
        body.append(ids);
      }
      if (data.note) line(body, noteOf(data), 'note');
      break;
    }
    case 'tools.catalog': {
      const portable = data.portable_tools ?? [];
      const builtin = data.builtin_tools ?? [];
      line(body, msg('系统工具 {system} 项可用 · 本盘工具 {portable} 项已准备', {
        system: builtin.filter((x) => x.ready).length, portable: portable.filter((x) => x.ready).length,
      }), 'stat');
      for (const tool of [...portable, ...builtin]) {
        const row = el('div', null, 'tool-line');
        row.append(el('span', msg('{name}{version} · {source}', {
          name: msg(tool.name), version: tool.version ? ' ' + tool.version : '',
          source: msg(tool.ready ? tool.source ?? '' : '未包含当前平台的工具包'),
        })));
        if (tool.ready) row.append(button(msg('打开 {name}', { name: msg(tool.name) }), 'tools.launch', () => openTool(tool.id), 'secondary'));
        body.append(row);
      }
      if (data.note) line(body, noteOf(data), 'note');
      break;
    }
    case 'tools.launch':
      line(body, msg('{name}: {note}', { name: msg(data.name ?? ''), note: noteOf(data) }));
      break;
    case 'resources.scan': {
      const files = data.files ?? [];
      if (!files.length) {
        line(body, '没有发现资源文件；请按标准目录提前放入。');
        break;
      }
      const counts = resourceKinds
        .map(([kind, label]) => [label, files.filter((f) => f.kind === kind).length])
        .filter(([, count]) => count > 0);
      line(body, counts.map(([label, count]) => t('{name} {count} 项', { name: msg(label), count })).join(' · '), 'stat');
      for (const file of files.slice(0, 8)) body.append(fileLine(file));
      break;
    }
    case 'models.inspect':
      line(body, data.ready ? '本地模型服务可用' : '本地模型服务未启动', 'stat');
      for (const service of (data.services ?? []).filter((s) => !s.available)) {
        line(body, serverMsg(service.reason, service.reason_id, service.reason_args), 'warning');
      }
      if (data.advice) line(body, data.advice, 'note');
      break;
    case 'tools.install':
      line(body, '文件校验与实际启动验证已通过。');
      break;
    case 'report.create':
      line(body, '新的报告已保存到本盘 data/reports。');
      break;
    case 'reports.list':
      line(body, msg('本盘有 {count} 份体检报告。', { count: data.length }));
      break;
    default:
      break;
  }
}
