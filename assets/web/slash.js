// The command list under the message box: "/" typed into an empty box opens it, the text after the
// slash narrows it, arrow keys move through it, Enter sends the chosen command and Escape closes it.
// The box keeps the focus; the list's active entry is announced through aria-activedescendant.
import { $, el, fail } from './dom.js';
import { send } from './chat.js';
import { commands, inLanguage } from './commands.js';

let active = -1;
let dismissed = false;  // Escape closed it; it opens again once the box is emptied

function box() {
  return $('question');
}

function menu() {
  return $('slash-menu');
}

function options() {
  return [...menu().querySelectorAll('[role="option"]')];
}

// The commands whose Chinese form holds, or whose English form begins with, what follows the slash.
function matching(typed) {
  const wanted = typed.slice(1).toLowerCase();
  return commands.filter(([chinese, english]) => chinese.slice(1).includes(wanted) || english.slice(1).startsWith(wanted));
}

function open() {
  return !menu().hidden;
}

function close() {
  menu().hidden = true;
  active = -1;
  box().removeAttribute('aria-activedescendant');
}

function highlight(index) {
  const list = options();
  if (!list.length) return;
  active = (index + list.length) % list.length;
  list.forEach((option, i) => option.setAttribute('aria-selected', String(i === active)));
  box().setAttribute('aria-activedescendant', list[active].id);
  list[active].scrollIntoView({ block: 'nearest' });
}

function choose(command) {
  close();
  send(command).catch(fail);
}

// Drawn again on every keystroke, so that it lists what the box now asks for.
function update() {
  const text = box().value;
  if (!text) dismissed = false;
  if (dismissed || !text.startsWith('/') || /\s/.test(text)) {
    close();
    return;
  }
  const found = matching(text);
  const list = menu();
  list.replaceChildren();
  found.forEach(([chinese, , description], i) => {
    const command = inLanguage(chinese);
    const option = el('li', null, 'slash-option');
    option.id = `slash-option-${i}`;
    option.setAttribute('role', 'option');
    option.append(el('strong', command, null, true), el('span', description));
    // A press would move the focus out of the box before the click.
    option.addEventListener('mousedown', (event) => event.preventDefault());
    option.addEventListener('click', () => choose(command));
    list.append(option);
  });
  if (!found.length) {
    close();
    return;
  }
  list.hidden = false;
  highlight(0);
}

function onKey(event) {
  if (!open() || event.isComposing || event.keyCode === 229) return;
  const moves = { ArrowDown: 1, ArrowUp: -1 };
  if (event.key in moves) {
    highlight(active + moves[event.key]);
  } else if (event.key === 'Enter' && !event.shiftKey) {
    choose(options()[active].querySelector('strong').textContent);
  } else if (event.key === 'Escape') {
    dismissed = true;
    close();
  } else {
    return;
  }
  // The box's own handling (sending the typed text, closing a dialog) does not follow.
  event.preventDefault();
  event.stopImmediatePropagation();
}

// Wired before the chat's own keys, so that Enter in an open list chooses rather than sends.
export function wireSlashMenu() {
  box().addEventListener('keydown', onKey);
  box().addEventListener('input', update);
  box().addEventListener('blur', close);
  window.addEventListener('languagechange', () => {
    if (open()) update();
  });
}
