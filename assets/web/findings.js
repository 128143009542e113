// What the rules read in a check's result, and the buttons that take the next step.
import { actionName } from './api.js';
import { button, el } from './dom.js';
import { msg, serverMsg, t } from './i18n.js';
import { commandFor } from './commands.js';

const severityLabels = { problem: '问题', attention: '需留意', fine: '正常' };

function stepLabel(next) {
  if (next.action === 'tools.launch') return msg('打开 {name}', { name: msg(next.name ?? next.input?.tool_id ?? '') });
  return msg('下一步：{name}', { name: msg(actionName(next.action)) });
}

// A button that sends the step's command as the user's message, or nothing for a step no command takes.
function stepButton(next, send) {
  const command = commandFor(next);
  if (!command) return null;
  const node = button(stepLabel(next), next.action, () => send(command), 'secondary');
  node.classList.add('step-button');
  return node;
}

export function findingsList(findings, send) {
  const list = el('ul', null, 'findings');
  for (const finding of findings ?? []) {
    const severity = severityLabels[finding.severity] ? finding.severity : 'fine';
    const item = el('li', null, `finding ${severity}`);
    item.append(el('span', severityLabels[severity], 'finding-severity'),
      el('span', serverMsg(finding.text, finding.text_id, finding.text_args), 'finding-text'));
    const step = finding.next && stepButton(finding.next, send);
    if (step) item.append(step);
    list.append(item);
  }
  return list;
}

// The buttons under an answer: a problem to pick, sent as the user's words, or a step to take.
export function choiceButtons(choices, send) {
  const row = el('div', null, 'choices');
  for (const choice of choices ?? []) {
    if (choice.next) {
      const step = stepButton(choice.next, send);
      if (step) row.append(step);
      continue;
    }
    const label = serverMsg(choice.text, choice.text_id, choice.text_args);
    const node = button(label, null, () => send(t(label)), 'secondary');
    node.classList.add('choice-button');
    row.append(node);
  }
  return row;
}
