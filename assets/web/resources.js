// The resources view and the dialogs that read the drive: the reports and the skills.
import { replyData, request, run } from './api.js';
import { $, detail, el, jsonText } from './dom.js';
import { dialog } from './dialog.js';
import { I18n, msg, serverList } from './i18n.js';
import { markdown, skillParts } from './markdown.js';
import { fileLine, resourceKinds } from './results.js';

export async function resources() {
  const content = $('resources-content');
  const scan = await run('resources.scan', {});
  content.replaceChildren();
  const files = scan?.files ?? [];
  for (const [kind, label] of resourceKinds) {
    const found = files.filter((file) => file.kind === kind);
    if (!found.length) continue;
    const card = el('article', null, 'card resource-card');
    card.append(el('h3', msg('{name} · {count} 项', { name: msg(label), count: found.length })));
    for (const file of found) card.append(fileLine(file));
    content.append(card);
  }
  for (const warning of serverList(scan, 'warnings')) content.append(el('p', warning, 'warning'));
  if (!files.length && !(scan?.warnings ?? []).length) content.append(el('p', '没有发现资源文件；请按标准目录提前放入。', 'muted'));
}

export async function reports() {
  const rows = await run('reports.list', {});
  const content = dialog('本盘维护记录', msg('共 {count} 份报告。', { count: rows.length }));
  for (const report of rows) {
    const card = el('article', null, 'card report-card');
    const when = new Date(report.created_at);
    card.append(el('h3', Number.isNaN(when.getTime()) ? report.created_at : when.toLocaleString(I18n.language()), null, true));
    detail(card, jsonText(report));
    content.append(card);
  }
}

// Each skill as a reader meets it: its title and one-line summary in the page's language (the
// dictionary holds their English), and the text written for the models, in Chinese, behind a disclosure.
export async function skills() {
  const list = await replyData(await request('/api/skills', { cache: 'no-store' }));
  const content = dialog('维护技能', '技能规定维护步骤，执行能力由真实工具提供。');
  for (const skill of list ?? []) {
    const { title, description, body } = skillParts(skill.content ?? '');
    const section = el('section', null, 'skill');
    section.dataset.skillId = skill.id;
    const text = markdown(body, 'skill-text markdown');
    text.lang = 'zh-CN';
    // A scrolling region must be reachable by keyboard.
    text.tabIndex = 0;
    const disclosure = el('details');
    const summary = el('summary');
    summary.append(el('span', '给模型的说明（中文）'), ' · ', el('code', skill.id));
    disclosure.append(summary, text);
    section.append(el('h3', title || skill.id, 'skill-title'), el('p', description, 'skill-summary'), disclosure);
    content.append(section);
  }
}
