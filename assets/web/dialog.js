// The general dialog: a title, a note and a content area that the caller fills.
import { $, el, restoreFocus } from './dom.js';

let dialogReturn = null;

export function dialog(title, note) {
  const box = $('dialog');
  const content = $('dialog-content');
  content.replaceChildren();
  content.append(el('p', 'TAMRIK / MAINTENANCE', 'eyebrow', true));
  const heading = el('h2', title);
  heading.id = 'dialog-title';
  content.append(heading);
  if (note) content.append(el('p', note, 'dialog-note'));
  if (!box.open) {
    dialogReturn = document.activeElement;
    box.showModal();
  }
  return content;
}

export function closeDialog() {
  const box = $('dialog');
  if (box.open) box.close();
}

export function wireDialog() {
  $('dialog-close').addEventListener('click', closeDialog);
  $('dialog').addEventListener('close', () => {
    $('dialog-content').replaceChildren();
    // The control that opened it may have been drawn again meanwhile: then its namesake takes the focus.
    restoreFocus(dialogReturn?.isConnected || !dialogReturn?.id ? dialogReturn : $(dialogReturn.id));
  });
}
