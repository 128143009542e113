// The command palette: slash commands sent as chat messages.
import { $, el, fail, restoreFocus } from './dom.js';
import { closeDialog } from './dialog.js';
import { send } from './chat.js';
import { commands, inLanguage } from './commands.js';

let paletteReturn = null;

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

// Up and Down move through the commands (round the ends), Home and End go to the first and last.
function moveFocus(event) {
  const items = [...$('palette-commands').querySelectorAll('.palette-item')];
  const at = items.indexOf(document.activeElement);
  const next = {
    ArrowDown: (at + 1) % items.length,
    ArrowUp: (at - 1 + items.length) % items.length,
    Home: 0,
    End: items.length - 1,
  }[event.key];
  if (next === undefined || !items.length) return;
  event.preventDefault();
  items[next].focus();
}

export function wirePalette() {
  $('palette-open').addEventListener('click', openPalette);
  $('palette-commands').addEventListener('keydown', moveFocus);
  $('palette-close').addEventListener('click', () => $('palette').close());
  $('palette').addEventListener('close', () => restoreFocus(paletteReturn));
}
